#pragma once
// The Node BTree and the Block BTree, built bottom-up from sorted entries: full leaf pages,
// then intermediate levels until one root page remains (every leaf at the same depth).
#include <cstdint>
#include <vector>

#include "mapistore/pst/ndb/block_writer.h"
#include "mapistore/pst/ndb/page.h"

namespace mapistore::pst {

struct NbtEntry {
  uint32_t nid = 0;
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
  uint32_t parent = 0;
};

struct BRef {
  uint64_t bid = 0;
  uint64_t ib = 0;
};

// Source of page BIDs (the header's bidNextP), which advance by one.
struct PageIdCounter {
  uint64_t next = 1;
  uint64_t take() { return next++; }
};

// One BTree page: `entries` (at most the layout's entry area: 488 bytes, 4056 in the 4K layout)
// holds `count` records of `entrySize` bytes.
Page makeBTreePage(PageType type, uint8_t level, uint8_t entrySize, uint16_t count, const Bytes& entries, uint64_t ib,
                   uint64_t bid, const FileLayout& layout = kUnicodeLayout);

// Writes the tree and returns the root. `entries` must be sorted by key and not empty.
BRef writeNodeBTree(FileSink& sink, SpaceAllocator& space, PageIdCounter& ids, const std::vector<NbtEntry>& entries);
// A leaf entry of the Block BTree in the 4K layout also holds the block's inflated size.
BRef writeBlockBTree(FileSink& sink, SpaceAllocator& space, PageIdCounter& ids, const std::vector<BbtEntry>& entries);

}  // namespace mapistore::pst
