#pragma once
// The subnodes of one node while it is written: values moved out of its heap, its tables, its
// attachments. Knows how many data bytes they hold (what a message's size counts).
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "mapistore/pst/ltp/heap.h"
#include "mapistore/pst/ltp/property_context.h"
#include "mapistore/pst/ndb/data_tree.h"
#include "mapistore/pst/ndb/format.h"
#include "mapistore/pst/ndb/subnode_tree.h"

namespace mapistore::pst {

// Writes a heap's blocks as a data tree.
DataTree writeHeap(BlockWriter& blocks, const HeapBuilder& heap);

// Highest NID index in use per NID type, across the file (the header's rgnid).
using NidCounters = std::array<uint32_t, 32>;

class NodeContent {
 public:
  // `counters`, when given, learns every subnode NID made here.
  explicit NodeContent(BlockWriter& blocks, NidCounters* counters = nullptr) : blocks_(blocks), counters_(counters) {}

  // A NID for a new subnode of `type`, unique within this node.
  uint32_t newNid(NidType type);
  // Writes `data` as a new subnode and returns its NID.
  uint32_t spill(const Bytes& data);
  SpillFn spillFn() {
    return [this](const Bytes& d) { return spill(d); };
  }
  // Adds a subnode written by the caller; `bytes` counts its data and that of its own subnodes.
  void add(uint32_t nid, const DataTree& data, uint64_t bidSub, uint64_t bytes);

  uint64_t bytes() const { return bytes_; }
  BlockWriter& blocks() { return blocks_; }
  NidCounters* counters() { return counters_; }
  // Writes the subnode BTree; returns its root, 0 when the node has no subnodes.
  uint64_t finish() { return writeSubnodeTree(blocks_, std::move(entries_)); }

 private:
  BlockWriter& blocks_;
  NidCounters* counters_;
  std::vector<SubnodeEntry> entries_;
  std::map<NidType, uint32_t> lastIndex_;
  uint64_t bytes_ = 0;
};

}  // namespace mapistore::pst
