#pragma once
// The Node BTree and the Block BTree, built bottom-up from sorted entries as they come: full leaf
// pages, and above them intermediate levels until one root page remains (every leaf at the same
// depth). Only the page being filled on each level is in memory.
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

class BTreeWriter {
 public:
  BTreeWriter(FileSink& sink, SpaceAllocator& space, PageIdCounter& ids, PageType type);

  // Entries in strictly ascending key order.
  void add(const NbtEntry& e);
  // A leaf entry of the Block BTree in the 4K layout also holds the block's inflated size.
  void add(const BbtEntry& e);
  // Writes the pages still open and returns the root; throws when no entry came.
  BRef finish();

 private:
  struct Level {
    Bytes records;
    uint16_t count = 0;
    uint64_t firstKey = 0;
    size_t pages = 0;  // pages written on this level
  };
  void addRecord(size_t level, uint64_t key, const Bytes& record);
  BRef writePage(size_t level);
  // Writes the level's open page and enters it in the level above.
  void closePage(size_t level);
  uint8_t entrySize(size_t level) const;

  FileSink& sink_;
  SpaceAllocator& space_;
  PageIdCounter& ids_;
  PageType type_;
  std::vector<Level> levels_;
  uint64_t lastKey_ = 0;
  size_t entries_ = 0;
  Bytes scratch_;
};

}  // namespace mapistore::pst
