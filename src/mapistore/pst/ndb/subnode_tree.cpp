/*
 * Builds a node's subnode BTree: the entries are sorted by NID and cut into SLBLOCK leaves, and
 * one SIBLOCK is added over them when more than one leaf is needed, so the tree has at most two
 * levels. Every block goes through BlockWriter, which returns its BID. References are added
 * bottom-up, with the root left for the caller.
 */
#include "mapistore/pst/ndb/subnode_tree.h"

#include <algorithm>

#include "mapistore/pst/ndb/format.h"
#include "mapistore/store_error.h"

namespace mapistore::pst {

Bytes makeSubnodeLeaf(const std::vector<SubnodeEntry>& entries, const FileLayout& layout) {
  Bytes b;
  ByteWriter w(b);
  // First byte 0x02, then level 0 for a leaf, then the entry count; the Unicode layout adds four
  // zero bytes before its 64-bit entries.
  w.u8(0x02).u8(0).u16(uint16_t(entries.size()));
  if (layout.isAnsi()) {
    for (const auto& e : entries) w.u32(e.nid).u32(uint32_t(e.bidData)).u32(uint32_t(e.bidSub));
    return b;
  }
  w.u32(0);
  for (const auto& e : entries) w.u64(e.nid).u64(e.bidData).u64(e.bidSub);
  return b;
}

uint64_t writeSubnodeTree(BlockWriter& blocks, std::vector<SubnodeEntry> entries) {
  if (entries.empty()) return 0;
  std::sort(entries.begin(), entries.end(), [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
  // After sorting, equal NIDs are adjacent, so checking neighbours finds every duplicate.
  for (size_t i = 1; i < entries.size(); ++i)
    if (entries[i].nid == entries[i - 1].nid) throw StoreError(Status::Fail, "two subnodes with one NID");
  const size_t perLeaf = blocks.layout().entriesPerSLBlock();
  // Two levels hold at most entriesPerSLBlock × entriesPerSIBlock entries, and no third level is
  // built.
  if (entries.size() > perLeaf * blocks.layout().entriesPerSIBlock())
    throw StoreError(Status::NotSupported, "too many subnodes in one node");

  struct Leaf {
    uint32_t firstNid;
    uint64_t bid;
  };
  std::vector<Leaf> leaves;
  for (size_t start = 0; start < entries.size(); start += perLeaf) {
    size_t end = std::min(entries.size(), start + perLeaf);
    Bytes b = makeSubnodeLeaf({entries.begin() + ptrdiff_t(start), entries.begin() + ptrdiff_t(end)}, blocks.layout());
    uint64_t bid = blocks.writeInternalBlock(b.data(), uint32_t(b.size()), BlockKind::Subnode);
    for (size_t i = start; i < end; ++i) {
      // The data and subnode blocks of each entry are referenced once their leaf is written.
      blocks.addRef(entries[i].bidData);
      blocks.addRef(entries[i].bidSub);
    }
    // A leaf is keyed by its first NID, which is its lowest since the entries are sorted.
    leaves.push_back({entries[start].nid, bid});
  }
  // A single leaf is itself the root, so no SIBLOCK is written.
  if (leaves.size() == 1) return leaves[0].bid;

  Bytes b;
  ByteWriter w(b);
  w.u8(0x02).u8(1).u16(uint16_t(leaves.size()));
  if (blocks.layout().isAnsi()) {
    for (const Leaf& l : leaves) w.u32(l.firstNid).u32(uint32_t(l.bid));
  } else {
    w.u32(0);
    for (const Leaf& l : leaves) w.u64(l.firstNid).u64(l.bid);
  }
  uint64_t bid = blocks.writeInternalBlock(b.data(), uint32_t(b.size()), BlockKind::Subnode);
  // The SIBLOCK holds the one reference each leaf gets; the returned root is left for the caller
  // to reference.
  for (const Leaf& l : leaves) blocks.addRef(l.bid);
  return bid;
}

}  // namespace mapistore::pst
