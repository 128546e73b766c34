/*
 * Reads the lists-and-tables layer of a PST: a heap built from a node's data blocks, the BTH trees
 * stored in that heap, and the property contexts and table contexts built on those trees. A
 * HeapNode loads every block once and resolves heap ids to byte ranges. readBth walks a tree from
 * its header allocation and gathers pointers to the leaf records. readPropertyContext and
 * TableContext turn those records or rows into ValueRefs whose heap pointers stay valid only while
 * the HeapNode lives. Every offset read from the file is bounds-checked and throws ReadError when
 * it falls outside its block.
 */
#include "mapistore/pst/read/ltp/ltp_reader.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace mapistore::pst::read {

namespace {
// Bounds the depth of the recursion in collectBth, since the level count comes from the file.
constexpr int kMaxBthLevels = 8;
// Caps the summed size of a heap's blocks at 64 MiB, so a damaged data tree cannot make the
// constructor load an unbounded amount.
constexpr uint64_t kMaxHeapBytes = uint64_t(64) << 20;
}

// The 4K flavour uses a wider allocation index in heap ids, which changes how item() splits an id
// into block and index.
HeapNode::HeapNode(const NdbReader& ndb, uint64_t bidData) : wideIndex_(ndb.flavour() == Flavour::Unicode4k) {
  const std::vector<uint64_t> ids = ndb.dataBlocks(bidData);
  if (ids.empty()) throw ReadError("heap without data");
  if (ids.size() > 8192) throw ReadError("heap too large");
  blocks_.reserve(ids.size());
  uint64_t total = 0;
  for (uint64_t id : ids) {
    blocks_.push_back(ndb.readBlock(id));
    total += blocks_.back()->size();
    if (total > kMaxHeapBytes) throw ReadError("heap too large");
  }
  const Bytes& first = *blocks_.front();
  // The first block's header needs 12 bytes: byte 2 is the heap signature, byte 3 the client
  // signature, and bytes 4 to 7 the heap id of the user root.
  if (first.size() < 12 || first[2] != 0xEC) throw ReadError("heap signature missing");
  clientSig_ = first[3];
  userRoot_ = le32(first.data() + 4);
}

std::pair<const uint8_t*, uint32_t> HeapNode::item(uint32_t hid) const {
  // A heap id has its low five bits clear. An id with any of those bits set is a subnode
  // reference, not an allocation.
  if (hid == 0 || (hid & 0x1F) != 0) throw ReadError("heap id out of range");
  // Example with narrow ids: 0x00020060 shifted right by 5 is 0x1003, masked to 11 bits gives
  // index 3, and shifted right by 16 gives block 2. Index 0 is rejected below.
  const uint32_t index = wideIndex_ ? (hid >> 5) & 0x3FFF : (hid >> 5) & 0x7FF;
  const uint32_t block = wideIndex_ ? hid >> 19 : hid >> 16;
  if (block >= blocks_.size() || index == 0) throw ReadError("heap id out of range");
  const Bytes& b = *blocks_[block];
  if (b.size() < 2) throw ReadError("heap block too small");
  // The block's first two bytes give the offset of its page map. The map holds an allocation
  // count, then from map+4 the allocations+1 16-bit start offsets, so allocation i spans
  // offsets[i-1] to offsets[i].
  const uint32_t map = le16(b.data());
  if (uint64_t(map) + 4 > b.size()) throw ReadError("heap page map out of range");
  const uint32_t allocations = le16(b.data() + map);
  if (index > allocations || map + 4 + 2 * (uint64_t(allocations) + 1) > b.size())
    throw ReadError("heap allocation out of range");
  const uint32_t start = le16(b.data() + map + 4 + 2 * (index - 1));
  const uint32_t end = le16(b.data() + map + 4 + 2 * index);
  // Allocations must lie before the page map, so an end past the map is treated as corrupt.
  if (start > end || end > map) throw ReadError("heap allocation out of range");
  return {b.data() + start, end - start};
}

namespace {

void collectBth(const HeapNode& heap, uint32_t hid, int level, const BthRecords& shape, std::unordered_set<uint32_t>& seen,
                std::vector<const uint8_t*>& out) {
  // A node reached twice (a loop, or shared children) is damage.
  if (!seen.insert(hid).second) throw ReadError("BTH node referenced twice");
  auto [data, size] = heap.item(hid);
  // Leaf records carry key plus data. Records in an inner node carry key plus a 4-byte child heap
  // id, for example 2+4=6 bytes in a property context and 2+6=8 at its leaves.
  const uint32_t recordSize = shape.keySize + (level > 0 ? 4u : shape.dataSize);
  if (size % recordSize != 0) throw ReadError("BTH node size is not a whole number of records");
  for (uint32_t off = 0; off < size; off += recordSize) {
    if (level == 0) {
      out.push_back(data + off);
    } else {
      // The child id follows the key. Recursion stops at level 0, and readBth caps the starting
      // level at kMaxBthLevels.
      collectBth(heap, le32(data + off + shape.keySize), level - 1, shape, seen, out);
    }
  }
}

}  // namespace

BthRecords readBth(const HeapNode& heap, uint32_t hidHeader) {
  auto [h, size] = heap.item(hidHeader);
  // The header allocation is at least 8 bytes: a signature byte, key size, data size, level count,
  // then the root heap id at offset 4.
  if (size < 8 || h[0] != 0xB5) throw ReadError("BTH header missing");
  BthRecords result;
  result.keySize = h[1];
  result.dataSize = h[2];
  const int levels = h[3];
  const uint32_t root = le32(h + 4);
  if (result.keySize == 0 || result.keySize > 16 || levels > kMaxBthLevels) throw ReadError("BTH header out of range");
  std::unordered_set<uint32_t> seen;
  // A zero root means an empty tree: the result keeps its sizes and has no records.
  if (root != 0) collectBth(heap, root, levels, result, seen, result.records);
  return result;
}

bool isFixedType(uint16_t type) {
  switch (type) {
    case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006: case 0x0007:
    case 0x000A: case 0x000B: case 0x0014: case 0x0040:
      return true;
    default:
      return false;
  }
}

// Only the types listed here sit inside the 6-byte value field of a property record. Every other
// type, fixed or not, returns 0 and is read from its HNID.
uint32_t fixedSizeInPc(uint16_t type) {
  switch (type) {
    case 0x000B: return 1;
    case 0x0002: return 2;
    case 0x0003: case 0x0004: case 0x000A: return 4;
    default: return 0;  // stored by HNID
  }
}

ValueRef valueFromHnid(const HeapNode& heap, uint32_t hnid) {
  ValueRef v;
  // An HNID of zero gives an Empty value. A nonzero one with clear low bits is a heap id,
  // otherwise it is a subnode node id.
  if (hnid == 0) return v;
  if ((hnid & 0x1F) == 0) {
    auto [data, size] = heap.item(hnid);
    v.kind = ValueRef::Heap;
    v.heapData = data;
    v.heapSize = size;
  } else {
    v.kind = ValueRef::Subnode;
    v.nid = hnid;
  }
  return v;
}

std::vector<PropEntry> readPropertyContext(const HeapNode& heap) {
  if (heap.clientSignature() != 0xBC) throw ReadError("not a property context");
  const BthRecords bth = readBth(heap, heap.userRoot());
  if (bth.keySize != 2 || bth.dataSize != 6) throw ReadError("property context record size out of range");
  std::vector<PropEntry> entries;
  entries.reserve(bth.records.size());
  for (const uint8_t* r : bth.records) {
    PropEntry e;
    e.id = le16(r);
    e.type = le16(r + 2);
    const uint32_t value = le32(r + 4);
    const uint32_t inlineSize = fixedSizeInPc(e.type);
    if (inlineSize != 0) {
      e.value.kind = ValueRef::Inline;
      e.value.inlineSize = uint8_t(inlineSize);
      // The inline bytes start at record offset 4, in the same field that otherwise holds the
      // HNID.
      std::memcpy(e.value.inlineData, r + 4, inlineSize);
    } else {
      // A bad HNID spoils this one value: reading it fails, the other values read.
      try {
        e.value = valueFromHnid(heap, value);
      } catch (const ReadError&) {
        e.value = ValueRef{};
        e.value.kind = ValueRef::Damaged;
      }
    }
    entries.push_back(e);
  }
  return entries;
}

TableContext::TableContext(const NdbReader& ndb, std::shared_ptr<const HeapNode> heap,
                           const std::function<uint64_t(uint32_t)>& subnodeData)
    : ndb_(ndb), heap_(std::move(heap)) {
  if (heap_->clientSignature() != 0x7C) throw ReadError("not a table context");
  auto [info, size] = heap_->item(heap_->userRoot());
  // The table header takes 22 bytes before its column list: the column count at byte 1, row width
  // at 8, row-index heap id at 10 and row-matrix HNID at 14. Each column then takes 8 bytes.
  if (size < 22 || info[0] != 0x7C) throw ReadError("table header missing");
  const uint32_t count = info[1];
  if (22 + 8 * uint64_t(count) > size) throw ReadError("table column count out of range");
  rowWidth_ = le16(info + 8);
  const uint32_t hidRowIndex = le32(info + 10);
  const uint32_t hnidRows = le32(info + 14);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* c = info + 22 + 8 * i;
    TableColumn column{le32(c), le16(c + 4), c[6], c[7]};
    // Each column must fit in the row, since cell() copies column.size bytes from column.offset
    // without further checks.
    if (uint32_t(column.offset) + column.size > rowWidth_) throw ReadError("table column out of the row");
    columns_.push_back(column);
  }
  // Columns in the order of their cell-existence bits, the order the rows are laid out by.
  std::stable_sort(columns_.begin(), columns_.end(),
                   [](const TableColumn& a, const TableColumn& b) { return a.bit < b.bit; });
  uint32_t indexed = 0;
  if (hidRowIndex != 0) indexed = uint32_t(readBth(*heap_, hidRowIndex).records.size());
  uint64_t capacity = 0;
  if (hnidRows != 0 && rowWidth_ > 0) {
    if ((hnidRows & 0x1F) == 0) {
      auto [rows, rowsSize] = heap_->item(hnidRows);
      heapRows_ = rows;
      // Example of the subnode case below: with 40-byte rows, a first block of 8000 bytes gives
      // 200 rows per block, and three blocks whose last one holds 1200 bytes give 200*2+30 = 430
      // rows.
      capacity = rowsSize / rowWidth_;
    } else {
      rowBlocks_ = ndb_.dataBlocks(subnodeData(hnidRows));
      if (!rowBlocks_.empty()) {
        const uint32_t first = ndb_.blockSize(rowBlocks_.front());
        rowsPerBlock_ = first / rowWidth_;
        if (rowsPerBlock_ == 0) throw ReadError("table row wider than its block");
        if (rowBlocks_.size() == 1) {
          capacity = rowsPerBlock_;
        } else {
          capacity = uint64_t(rowsPerBlock_) * (rowBlocks_.size() - 1) + ndb_.blockSize(rowBlocks_.back()) / rowWidth_;
        }
      }
    }
  }
  // The row count is the smaller of the row-index record count and the rows the matrix can hold. A
  // table with no row index therefore reports zero rows.
  rowCount_ = uint32_t(indexed < capacity ? indexed : capacity);
}

// For subnode rows, `keep` holds the block, and the returned pointer is valid only while the
// caller keeps it. Heap rows stay alive through heap_.
const uint8_t* TableContext::rowBytes(uint32_t row, BlockData& keep) const {
  if (row >= rowCount_) throw ReadError("table row out of range");
  if (heapRows_ != nullptr) return heapRows_ + size_t(row) * rowWidth_;
  keep = ndb_.readBlock(rowBlocks_.at(row / rowsPerBlock_));
  const size_t offset = size_t(row % rowsPerBlock_) * rowWidth_;
  if (offset + rowWidth_ > keep->size()) throw ReadError("table row out of its block");
  return keep->data() + offset;
}

uint32_t TableContext::rowId(uint32_t row) const {
  BlockData keep;
  const uint8_t* r = rowBytes(row, keep);
  if (rowWidth_ < 4) throw ReadError("table row too narrow");
  return le32(r);
}

ValueRef TableContext::cell(uint32_t row, const TableColumn& column) const {
  BlockData keep;
  const uint8_t* r = rowBytes(row, keep) + column.offset;
  const uint16_t type = uint16_t(column.tag & 0xFFFF);
  ValueRef v;
  if (isFixedType(type)) {
    // Fixed values fit the 8-byte inline buffer. A wider column is rejected, not truncated.
    if (column.size > 8) throw ReadError("table cell too wide");
    v.kind = ValueRef::Inline;
    v.inlineSize = column.size;
    std::memcpy(v.inlineData, r, column.size);
    return v;
  }
  // Variable-size cells hold a 4-byte HNID.
  if (column.size != 4) throw ReadError("table cell width out of range");
  return valueFromHnid(*heap_, le32(r));
}

}  // namespace mapistore::pst::read
