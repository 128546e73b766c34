#pragma once
// Property context: a BTH of (property id → type, value or HNID) records on a heap. Values of up
// to 4 bytes sit in the record; larger ones in the heap, or in a subnode when over 3,580 bytes.
// The heap is laid out as: BTH header, record arrays, then the values in the order they were added.
#include <cstdint>
#include <functional>
#include <vector>

#include "mapistore/property.h"
#include "mapistore/pst/ltp/heap.h"

namespace mapistore::pst {

// A property context keeps its heap within 8 blocks: libpff misreads property contexts whose
// values are spread over more blocks than that (Outlook's own files keep them small as well).
constexpr size_t kMaxPcHeapBlocks = 8;

// Writes a value too large for the heap into a subnode and returns the subnode's NID.
using SpillFn = std::function<uint32_t(const Bytes&)>;

class PropertyContextBuilder {
 public:
  // `bytes` is the stored form of the value (see encodeValue). A property set twice keeps the last value.
  void add(PropTag tag, Bytes bytes);
  // A variable-size value of `size` bytes already written as subnode `nid`.
  void addSubnode(PropTag tag, uint32_t nid, uint32_t size);
  // A PtypObject value: subnode `nid` holding an object of `size` bytes.
  void addObject(PropTag tag, uint32_t nid, uint32_t size);
  void setInt32(PropTag tag, int32_t value);
  void remove(uint16_t propId);
  bool has(uint16_t propId) const;
  const Bytes* value(uint16_t propId) const;
  // The value stored under exactly `tag` (id and type); nullptr otherwise or when it lives in a subnode.
  const Bytes* value(PropTag tag) const;
  // Bytes the values take.
  uint64_t valueBytes() const;

  // Moves every value too large for the heap into a subnode now, and then the largest values
  // until the heap needs at most kMaxPcHeapBlocks blocks; build() then writes nothing but the
  // heap and can be called again.
  void spillLarge(const SpillFn& spill, const FileLayout& layout = kUnicodeLayout);
  HeapBuilder build(const SpillFn& spill, const FileLayout& layout = kUnicodeLayout) const;

 private:
  enum class Kind { Bytes, Subnode, Object };
  struct Entry {
    PropTag tag;
    Kind kind;
    Bytes bytes;
    uint32_t nid = 0;
    uint32_t size = 0;
  };
  Entry* find(uint16_t propId);
  std::vector<Entry> entries_;
};

}  // namespace mapistore::pst
