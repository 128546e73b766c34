#pragma once
// The lists and tables layer, read side: heap-on-node, BTH, property contexts and table contexts.
// Every heap allocation, record and row is checked against the bytes that hold it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mapistore/pst/read/ndb/ndb_reader.h"

namespace mapistore::pst::read {

// Where a property value lives: in the record itself (up to 8 bytes), in a heap allocation or in
// a subnode (read through the owner's subnode tree).
struct ValueRef {
  // Damaged: the reference cannot be followed; reading the value fails.
  enum Kind : uint8_t { Empty, Inline, Heap, Subnode, Damaged };
  Kind kind = Empty;
  uint8_t inlineSize = 0;
  uint8_t inlineData[8] = {};
  const uint8_t* heapData = nullptr;  // kept alive by the heap that holds it
  uint32_t heapSize = 0;
  uint32_t nid = 0;
};

class HeapNode {
 public:
  // The heap stored in the data tree at `bidData`.
  HeapNode(const NdbReader& ndb, uint64_t bidData);
  uint8_t clientSignature() const { return clientSig_; }
  uint32_t userRoot() const { return userRoot_; }
  // The bytes of one allocation; throws ReadError when the id does not name one.
  std::pair<const uint8_t*, uint32_t> item(uint32_t hid) const;

 private:
  std::vector<BlockData> blocks_;
  bool wideIndex_ = false;  // 4K files: 14 index bits
  uint8_t clientSig_ = 0;
  uint32_t userRoot_ = 0;
};

// The records of a BTH in key order (pointers into the heap).
struct BthRecords {
  uint8_t keySize = 0;
  uint8_t dataSize = 0;
  std::vector<const uint8_t*> records;
};
BthRecords readBth(const HeapNode& heap, uint32_t hidHeader);

// Value types whose values are stored in the record (property context) or row (table context).
bool isFixedType(uint16_t type);
// Bytes a fixed value occupies in a property context record.
uint32_t fixedSizeInPc(uint16_t type);

// A value from its HNID: nothing, a heap allocation or a subnode.
ValueRef valueFromHnid(const HeapNode& heap, uint32_t hnid);

struct PropEntry {
  uint16_t id = 0;
  uint16_t type = 0;
  ValueRef value;
};

// The entries of a property context in key order.
std::vector<PropEntry> readPropertyContext(const HeapNode& heap);

struct TableColumn {
  uint32_t tag = 0;
  uint16_t offset = 0;
  uint8_t size = 0;
  uint8_t bit = 0;
};

class TableContext {
 public:
  // `rowsData` gives the data tree of a subnode when the row matrix lives in one.
  TableContext(const NdbReader& ndb, std::shared_ptr<const HeapNode> heap,
               const std::function<uint64_t(uint32_t nid)>& subnodeData);
  const std::vector<TableColumn>& columns() const { return columns_; }
  uint32_t rowCount() const { return rowCount_; }
  // The value of one cell (fixed values copied, variable ones by HNID).
  ValueRef cell(uint32_t row, const TableColumn& column) const;
  // The row id (first four bytes of a row).
  uint32_t rowId(uint32_t row) const;

 private:
  const uint8_t* rowBytes(uint32_t row, BlockData& keep) const;

  const NdbReader& ndb_;
  std::shared_ptr<const HeapNode> heap_;
  std::vector<TableColumn> columns_;
  uint32_t rowWidth_ = 0;
  uint32_t rowCount_ = 0;
  // rows in the heap
  const uint8_t* heapRows_ = nullptr;
  // rows in a subnode
  std::vector<uint64_t> rowBlocks_;
  uint32_t rowsPerBlock_ = 0;
};

}  // namespace mapistore::pst::read
