#include "mapistore/pst/ltp/table_context.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "mapistore/pst/ltp/bth.h"
#include "mapistore/pst/ltp/prop_encoding.h"
#include "mapistore/pst/ndb/format.h"
#include "mapistore/store_error.h"

namespace mapistore::pst {

TableColumns::TableColumns(std::vector<PropTag> columns) {
  columns_ = {kTagLtpRowId, kTagLtpRowVer};
  for (PropTag t : columns)
    if (t != kTagLtpRowId && t != kTagLtpRowVer) columns_.push_back(t);
  if (columns_.size() > 255) throw StoreError(Status::NotSupported, "table with more than 255 columns");
  layout_.resize(columns_.size());
  uint16_t at = 0;
  for (uint32_t group : {8u, 2u, 1u}) {  // 8- and 4-byte cells share the first group
    for (size_t i = 0; i < columns_.size(); ++i) {
      uint32_t w = cellWidth(propType(columns_[i]));
      bool inGroup = group == 8 ? (w == 8 || w == 4) : w == group;
      if (!inGroup) continue;
      layout_[i] = {columns_[i], at, uint8_t(w), uint8_t(i)};
      at = uint16_t(at + w);
    }
    if (group == 8) end4_ = at;
    if (group == 2) end2_ = at;
    if (group == 1) end1_ = at;
  }
  rowSize_ = uint16_t(end1_ + (columns_.size() + 7) / 8);
}

int TableColumns::columnIndex(PropTag tag) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == tag) return int(i);
  return -1;
}

void TableColumns::fillRow(uint8_t* row, uint32_t rowId, uint32_t rowVersion,
                           const std::vector<std::optional<Bytes>>& cells, const VariableFn& variable) const {
  auto setBit = [&](size_t column) { row[end1_ + layout_[column].bit / 8] |= uint8_t(0x80 >> (layout_[column].bit % 8)); };
  put32(row + layout_[0].offset, rowId);
  setBit(0);
  put32(row + layout_[1].offset, rowVersion);
  setBit(1);
  for (size_t c = 0; c < cells.size() && c + 2 < columns_.size(); ++c) {
    if (!cells[c]) continue;
    size_t column = c + 2;
    const Layout& l = layout_[column];
    const Bytes& v = *cells[c];
    uint32_t fixed = fixedSize(propType(l.tag));
    if (fixed != 0 && fixed <= 8)
      std::memcpy(row + l.offset, v.data(), std::min<size_t>(v.size(), l.width));
    else
      put32(row + l.offset, variable(column, v));
    setBit(column);
  }
}

void TableColumns::setCell(uint8_t* row, size_t column, uint32_t hnid) const { put32(row + layout_[column].offset, hnid); }

void TableColumns::writeInfo(uint8_t* t, uint32_t rowIndexHid, uint32_t rowsRef) const {
  t[0] = kClientTC;
  t[1] = uint8_t(columns_.size());
  put16(t + 2, end4_);
  put16(t + 4, end2_);
  put16(t + 6, end1_);
  put16(t + 8, rowSize_);
  put32(t + 10, rowIndexHid);
  put32(t + 14, rowsRef);
  put32(t + 18, 0);  // hidIndex, deprecated
  std::vector<Layout> sorted = layout_;
  std::sort(sorted.begin(), sorted.end(), [](const Layout& a, const Layout& b) { return a.tag < b.tag; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    uint8_t* d = t + 22 + 8 * i;
    put32(d, sorted[i].tag);
    put16(d + 4, sorted[i].offset);
    d[6] = sorted[i].width;
    d[7] = sorted[i].bit;
  }
}

void TableContextBuilder::addRow(uint32_t rowId, const std::vector<std::optional<Bytes>>& cells, uint32_t rowVersion) {
  size_t base = rows_.size();
  rows_.resize(base + columns_.rowSize(), 0);
  varStart_.push_back(varData_.size());
  uint32_t rowVer = rowVersion ? rowVersion : uint32_t(rowIds_.size() + 1);
  rowIds_.push_back(rowId);
  columns_.fillRow(&rows_[base], rowId, rowVer, cells, [&](size_t column, const Bytes& v) {
    ByteWriter w(varData_);
    w.u16(uint16_t(column)).u32(uint32_t(v.size())).bytes(v);
    return 0u;
  });
}

HeapBuilder TableContextBuilder::build(const SpillFn& spill, const FileLayout& layout) const {
  HeapBuilder heap(kClientTC, layout);
  size_t n = rowIds_.size();
  const uint16_t rowSize = columns_.rowSize();
  // The row index maps a row id to its row number: 4 bytes, 2 in ANSI files.
  const uint8_t rowNumberSize = layout.isAnsi() ? 2 : 4;
  if (layout.isAnsi() && rowIds_.size() > 0xFFFF) throw StoreError(Status::NotSupported, "too many rows for an ANSI table");
  BthWriter index(heap, 4, rowNumberSize);
  uint32_t indexHeader = index.allocateHeader();
  uint32_t info = heap.allocate(columns_.infoSize());
  heap.setUserRoot(info);
  index.allocateRecords(n);

  Bytes rows = rows_;
  uint64_t matrixBytes = uint64_t(n) * rowSize;
  uint32_t rowsRef = 0;
  uint32_t matrixHid = 0;
  if (n > 0 && matrixBytes <= kMaxHeapAllocation) matrixHid = rowsRef = heap.allocate(size_t(matrixBytes));

  // Variable-size cells, row by row, into the heap (or subnodes) with their HNIDs in the rows.
  for (size_t r = 0; r < n; ++r) {
    uint64_t p = varStart_[r];
    uint64_t end = r + 1 < n ? varStart_[r + 1] : varData_.size();
    while (p < end) {
      uint16_t column = get16(&varData_[p]);
      uint32_t len = get32(&varData_[p + 2]);
      Bytes v(varData_.begin() + ptrdiff_t(p + 6), varData_.begin() + ptrdiff_t(p + 6 + len));
      p += 6 + len;
      uint32_t hnid = v.empty() ? 0 : v.size() <= kMaxHeapAllocation ? heap.allocate(v) : spill(v);
      columns_.setCell(&rows[r * rowSize], column, hnid);
    }
  }

  if (n > 0 && matrixHid != 0) {
    std::memcpy(heap.at(matrixHid), rows.data(), rows.size());
  } else if (n > 0) {
    // Rows do not span blocks: every block but the last holds as many rows as fit, padded.
    const size_t blockData = layout.maxBlockData;
    size_t perBlock = blockData / rowSize;
    Bytes matrix;
    matrix.reserve(((n + perBlock - 1) / perBlock) * blockData);
    for (size_t start = 0; start < n; start += perBlock) {
      size_t m = std::min(perBlock, n - start);
      matrix.insert(matrix.end(), rows.begin() + ptrdiff_t(start * rowSize),
                    rows.begin() + ptrdiff_t((start + m) * rowSize));
      if (start + m < n) matrix.resize(matrix.size() + (blockData - m * rowSize), 0);
    }
    rowsRef = spill(matrix);
  }

  // Row index: row ids in ascending order with their row numbers.
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return rowIds_[a] < rowIds_[b]; });
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && rowIds_[order[i]] == rowIds_[order[i - 1]]) throw StoreError(Status::Fail, "two table rows with one id");
    uint8_t key[4], data[4];
    put32(key, rowIds_[order[i]]);
    if (rowNumberSize == 2)
      put16(data, uint16_t(order[i]));
    else
      put32(data, order[i]);
    index.setRecord(i, key, data);
  }
  index.finish();

  columns_.writeInfo(heap.at(info), indexHeader, rowsRef);
  return heap;
}

TableContextStream::TableContextStream(std::vector<PropTag> columns, BlockWriter& blocks, NidCounters* counters)
    : columns_(std::move(columns)), blocks_(blocks), content_(blocks, counters), heap_(kClientTC, blocks) {
  // The BTH header and the TCINFO sit in the first heap block, which is written last.
  indexHeader_ = heap_.allocate(8);
  info_ = heap_.allocate(columns_.infoSize());
  heap_.setUserRoot(info_);
  row_.resize(columns_.rowSize());
}

size_t TableContextStream::parkedBytes(const FileLayout& layout) {
  // Three heap blocks (item count, bytes used, then size and bytes of each item), the pending
  // block of the row matrix, the row index array and the rows kept in the heap, with their sizes.
  const size_t block = 8 + 4 * 2047 + layout.maxBlockData;
  return 3 * block + 3 * 4 + layout.maxBlockData + 2 * kMaxHeapAllocation;
}

void TableContextStream::park(ScratchFile& file, uint64_t offset) {
  if (parked() || finished_) return;
  Bytes out;
  heap_.releaseHeld(out);
  Bytes pending = matrix_ ? matrix_->releasePending() : Bytes();
  ByteWriter w(out);
  w.u32(uint32_t(pending.size())).bytes(pending);
  w.u32(uint32_t(indexArray_.size())).bytes(indexArray_);
  w.u32(uint32_t(smallRows_.size())).bytes(smallRows_);
  if (out.size() > parkedBytes(blocks_.layout())) throw StoreError(Status::Fail, "parked table larger than its room");
  file.writeAt(offset, out.data(), out.size());
  indexArray_ = Bytes();
  smallRows_ = Bytes();
  row_ = Bytes();
  parkedFile_ = &file;
  parkedAt_ = offset;
  parkedSize_ = out.size();
}

void TableContextStream::unpark() {
  if (!parked()) return;
  Bytes in(parkedSize_);
  parkedFile_->readAt(parkedAt_, in.data(), in.size());
  parkedFile_ = nullptr;
  const uint8_t* p = in.data();
  heap_.restoreHeld(p);
  auto take = [&p]() {
    uint32_t size = get32(p);
    Bytes b(p + 4, p + 4 + size);
    p += 4 + size;
    return b;
  };
  Bytes pending = take();
  if (matrix_) matrix_->restorePending(std::move(pending));
  indexArray_ = take();
  smallRows_ = take();
  row_.resize(columns_.rowSize());
}

void TableContextStream::addRow(uint32_t rowId, const std::vector<std::optional<Bytes>>& cells) {
  if (finished_) throw StoreError(Status::Fail, "row added to a completed table");
  unpark();
  if (rows_ > 0 && rowId <= lastRowId_) throw StoreError(Status::Fail, "table rows out of row id order");
  const FileLayout& layout = blocks_.layout();
  if (layout.isAnsi() && rows_ >= 0xFFFF + 1) throw StoreError(Status::NotSupported, "too many rows for an ANSI table");
  std::fill(row_.begin(), row_.end(), 0);
  columns_.fillRow(row_.data(), rowId, uint32_t(rows_ + 1), cells, [&](size_t, const Bytes& v) -> uint32_t {
    if (v.empty()) return 0;
    return v.size() <= kMaxHeapAllocation ? heap_.allocate(v) : content_.spill(v);
  });
  appendIndexRecord(rowId, uint32_t(rows_));
  lastRowId_ = rowId;
  ++rows_;

  const size_t rowSize = row_.size();
  if (!matrix_ && smallRows_.size() + rowSize <= kMaxHeapAllocation) {
    smallRows_.insert(smallRows_.end(), row_.begin(), row_.end());
    return;
  }
  // Rows do not span blocks: every block but the last holds as many rows as fit, padded.
  const size_t perBlock = layout.maxBlockData / rowSize;
  auto append = [&](const uint8_t* row) {
    if (rowsInMatrixBlock_ == perBlock) {
      Bytes padding(layout.maxBlockData - perBlock * rowSize, 0);
      matrix_->append(padding);
      rowsInMatrixBlock_ = 0;
    }
    matrix_->append(row, rowSize);
    ++rowsInMatrixBlock_;
  };
  if (!matrix_) {
    matrix_.emplace(blocks_);
    for (size_t at = 0; at < smallRows_.size(); at += rowSize) append(&smallRows_[at]);
    smallRows_ = Bytes();
  }
  append(row_.data());
}

void TableContextStream::appendIndexRecord(uint32_t rowId, uint32_t rowNumber) {
  const bool ansi = blocks_.layout().isAnsi();
  const size_t recordSize = ansi ? 6 : 8;
  if (indexArray_.size() + recordSize > kMaxHeapAllocation) flushIndexArray();
  ByteWriter w(indexArray_);
  w.u32(rowId);
  if (ansi)
    w.u16(uint16_t(rowNumber));
  else
    w.u32(rowNumber);
}

void TableContextStream::flushIndexArray() {
  if (indexArray_.empty()) return;
  indexArrays_.push_back({get32(indexArray_.data()), heap_.allocate(indexArray_)});
  indexArray_.clear();
}

TableContextStream::Written TableContextStream::finish() {
  if (finished_) throw StoreError(Status::Fail, "table already completed");
  unpark();
  finished_ = true;
  // Row index: the leaf arrays are written; index levels above them until one array remains.
  flushIndexArray();
  uint8_t levels = 0;
  std::vector<std::pair<uint32_t, uint32_t>> level = std::move(indexArrays_);
  while (level.size() > 1) {
    std::vector<std::pair<uint32_t, uint32_t>> up;
    const size_t perArray = kMaxHeapAllocation / 8;
    for (size_t start = 0; start < level.size(); start += perArray) {
      size_t end = std::min(level.size(), start + perArray);
      Bytes array;
      ByteWriter w(array);
      for (size_t i = start; i < end; ++i) w.u32(level[i].first).u32(level[i].second);
      up.push_back({level[start].first, heap_.allocate(array)});
    }
    level = std::move(up);
    ++levels;
  }
  uint8_t* h = heap_.at(indexHeader_);
  h[0] = kClientBTH;
  h[1] = 4;
  h[2] = blocks_.layout().isAnsi() ? 2 : 4;
  h[3] = levels;
  put32(h + 4, level.empty() ? 0 : level.front().second);

  uint32_t rowsRef = 0;
  if (matrix_) {
    DataTree tree = matrix_->finish();
    rowsRef = content_.newNid(kNidLtp);
    content_.add(rowsRef, tree, 0, tree.size);
    matrix_.reset();
  } else if (!smallRows_.empty()) {
    rowsRef = heap_.allocate(smallRows_);
    smallRows_ = Bytes();
  }
  columns_.writeInfo(heap_.at(info_), indexHeader_, rowsRef);
  Written out;
  out.data = heap_.finish();
  out.bidSub = content_.finish();
  return out;
}

}  // namespace mapistore::pst
