#include "mapistore/pst/ltp/table_context.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "mapistore/pst/ltp/bth.h"
#include "mapistore/pst/ltp/prop_encoding.h"
#include "mapistore/pst/ndb/format.h"
#include "mapistore/store_error.h"

namespace mapistore::pst {

TableContextBuilder::TableContextBuilder(std::vector<PropTag> columns) {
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

int TableContextBuilder::columnIndex(PropTag tag) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == tag) return int(i);
  return -1;
}

void TableContextBuilder::addRow(uint32_t rowId, const std::vector<std::optional<Bytes>>& cells, uint32_t rowVersion) {
  size_t base = rows_.size();
  rows_.resize(base + rowSize_, 0);
  uint8_t* row = &rows_[base];
  varStart_.push_back(varData_.size());
  uint32_t rowVer = rowVersion ? rowVersion : uint32_t(rowIds_.size() + 1);
  rowIds_.push_back(rowId);
  auto setBit = [&](size_t column) { row[end1_ + layout_[column].bit / 8] |= uint8_t(0x80 >> (layout_[column].bit % 8)); };
  put32(row + layout_[0].offset, rowId);
  setBit(0);
  put32(row + layout_[1].offset, rowVer);
  setBit(1);
  for (size_t c = 0; c < cells.size() && c + 2 < columns_.size(); ++c) {
    if (!cells[c]) continue;
    size_t column = c + 2;
    const Layout& l = layout_[column];
    const Bytes& v = *cells[c];
    uint32_t fixed = fixedSize(propType(l.tag));
    if (fixed != 0 && fixed <= 8) {
      std::memcpy(row + l.offset, v.data(), std::min<size_t>(v.size(), l.width));
    } else {
      ByteWriter w(varData_);
      w.u16(uint16_t(column)).u32(uint32_t(v.size())).bytes(v);
    }
    setBit(column);
  }
}

HeapBuilder TableContextBuilder::build(const SpillFn& spill, const FileLayout& layout) const {
  HeapBuilder heap(kClientTC, layout);
  size_t n = rowIds_.size();
  // The row index maps a row id to its row number: 4 bytes, 2 in ANSI files.
  const uint8_t rowNumberSize = layout.isAnsi() ? 2 : 4;
  if (layout.isAnsi() && rowIds_.size() > 0xFFFF) throw StoreError(Status::NotSupported, "too many rows for an ANSI table");
  BthWriter index(heap, 4, rowNumberSize);
  uint32_t indexHeader = index.allocateHeader();
  uint32_t info = heap.allocate(22 + 8 * columns_.size());
  heap.setUserRoot(info);
  index.allocateRecords(n);

  Bytes rows = rows_;
  uint64_t matrixBytes = uint64_t(n) * rowSize_;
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
      put32(&rows[r * rowSize_ + layout_[column].offset], hnid);
    }
  }

  if (n > 0 && matrixHid != 0) {
    std::memcpy(heap.at(matrixHid), rows.data(), rows.size());
  } else if (n > 0) {
    // Rows do not span blocks: every block but the last holds as many rows as fit, padded.
    const size_t blockData = layout.maxBlockData;
    size_t perBlock = blockData / rowSize_;
    Bytes matrix;
    matrix.reserve(((n + perBlock - 1) / perBlock) * blockData);
    for (size_t start = 0; start < n; start += perBlock) {
      size_t m = std::min(perBlock, n - start);
      matrix.insert(matrix.end(), rows.begin() + ptrdiff_t(start * rowSize_),
                    rows.begin() + ptrdiff_t((start + m) * rowSize_));
      if (start + m < n) matrix.resize(matrix.size() + (blockData - m * rowSize_), 0);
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

  uint8_t* t = heap.at(info);
  t[0] = kClientTC;
  t[1] = uint8_t(columns_.size());
  put16(t + 2, end4_);
  put16(t + 4, end2_);
  put16(t + 6, end1_);
  put16(t + 8, rowSize_);
  put32(t + 10, indexHeader);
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
  return heap;
}

}  // namespace mapistore::pst
