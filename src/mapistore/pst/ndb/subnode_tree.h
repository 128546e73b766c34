#pragma once
// The subnode BTree of a node: SLBLOCKs of (nid, data, subnodes) entries, under an SIBLOCK when
// one SLBLOCK does not hold them all.
#include <cstdint>
#include <vector>

#include "mapistore/pst/ndb/block_writer.h"

namespace mapistore::pst {

struct SubnodeEntry {
  uint32_t nid = 0;
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
};

// The data of an SLBLOCK holding `entries` (sorted).
Bytes makeSubnodeLeaf(const std::vector<SubnodeEntry>& entries, const FileLayout& layout = kUnicodeLayout);

// Writes the tree for `entries` (any order; NIDs unique) and returns its root BID, 0 when empty.
// The referenced blocks get their references here; the root gets none.
uint64_t writeSubnodeTree(BlockWriter& blocks, std::vector<SubnodeEntry> entries);

}  // namespace mapistore::pst
