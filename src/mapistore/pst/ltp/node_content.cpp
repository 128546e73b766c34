#include "mapistore/pst/ltp/node_content.h"

#include <algorithm>

namespace mapistore::pst {

DataTree writeHeap(BlockWriter& blocks, const HeapBuilder& heap) {
  DataTreeWriter w(blocks);
  for (const Bytes& block : heap.build()) w.append(block);
  return w.finish();
}

uint32_t NodeContent::newNid(NidType type) {
  auto [it, inserted] = lastIndex_.try_emplace(type, 0x400);
  uint32_t index = ++it->second;
  if (counters_) (*counters_)[type] = std::max((*counters_)[type], index);
  return makeNid(type, index);
}

uint32_t NodeContent::spill(const Bytes& data) {
  uint32_t nid = newNid(kNidLtp);
  DataTree tree = writeDataTree(blocks_, data);
  add(nid, tree, 0, tree.size);
  return nid;
}

void NodeContent::add(uint32_t nid, const DataTree& data, uint64_t bidSub, uint64_t bytes) {
  entries_.push_back({nid, data.bid, bidSub});
  bytes_ += bytes;
}

}  // namespace mapistore::pst
