#include "mapistore/pst/ndb/btree.h"

#include <algorithm>
#include <cstring>

#include "mapistore/store_error.h"

namespace mapistore::pst {

namespace {

struct Child {
  uint64_t key;
  BRef ref;
};

// Writes one level of pages over `records` (each `size` bytes, keys given separately).
std::vector<Child> writeLevel(FileSink& sink, SpaceAllocator& space, PageIdCounter& ids, PageType type, uint8_t level,
                              uint8_t size, const std::vector<uint64_t>& keys, const Bytes& records) {
  const FileLayout& layout = space.layout();
  size_t perPage = layout.btreeEntryArea / size;
  size_t count = keys.size();
  std::vector<Child> out;
  for (size_t start = 0; start < count; start += perPage) {
    size_t end = std::min(count, start + perPage);
    Bytes chunk(records.begin() + ptrdiff_t(start * size), records.begin() + ptrdiff_t(end * size));
    uint64_t ib = space.allocate(layout.pageSize, true);
    uint64_t bid = ids.take();
    Page page = makeBTreePage(type, level, size, uint16_t(end - start), chunk, ib, bid, layout);
    sink.writeAt(ib, page.data(), page.size());
    out.push_back({keys[start], {bid, ib}});
  }
  return out;
}

BRef writeTree(FileSink& sink, SpaceAllocator& space, PageIdCounter& ids, PageType type, uint8_t leafSize,
               const std::vector<uint64_t>& keys, const Bytes& leafRecords) {
  if (keys.empty()) throw StoreError(Status::Fail, "empty BTree");
  std::vector<Child> level = writeLevel(sink, space, ids, type, 0, leafSize, keys, leafRecords);
  uint8_t depth = 0;
  while (level.size() > 1) {
    ++depth;
    std::vector<uint64_t> k;
    Bytes records;
    ByteWriter w(records);
    const bool ansi = space.layout().isAnsi();
    for (const Child& c : level) {
      k.push_back(c.key);
      if (ansi)
        w.u32(uint32_t(c.key)).u32(uint32_t(c.ref.bid)).u32(uint32_t(c.ref.ib));
      else
        w.u64(c.key).u64(c.ref.bid).u64(c.ref.ib);
    }
    level = writeLevel(sink, space, ids, type, depth, uint8_t(3 * space.layout().idSize), k, records);
  }
  return level[0].ref;
}

}  // namespace

Page makeBTreePage(PageType type, uint8_t level, uint8_t entrySize, uint16_t count, const Bytes& entries, uint64_t ib,
                   uint64_t bid, const FileLayout& layout) {
  Page page = blankPage(layout);
  uint32_t area = layout.btreeEntryArea;
  std::memcpy(page.data(), entries.data(), std::min<size_t>(entries.size(), area));
  uint8_t* t = page.data() + area;
  if (layout.is4K()) {
    put16(t, count);
    put16(t + 2, uint16_t(area / entrySize));
    t[4] = entrySize;
    t[5] = level;
  } else {
    t[0] = uint8_t(count);
    t[1] = uint8_t(area / entrySize);
    t[2] = entrySize;
    t[3] = level;
  }
  sealPage(page, type, ib, bid, layout);
  return page;
}

BRef writeNodeBTree(FileSink& sink, SpaceAllocator& space, PageIdCounter& ids, const std::vector<NbtEntry>& entries) {
  std::vector<uint64_t> keys;
  Bytes records;
  ByteWriter w(records);
  const bool ansi = space.layout().isAnsi();
  for (const NbtEntry& e : entries) {
    keys.push_back(e.nid);
    if (ansi)
      w.u32(e.nid).u32(uint32_t(e.bidData)).u32(uint32_t(e.bidSub)).u32(e.parent);
    else
      w.u64(e.nid).u64(e.bidData).u64(e.bidSub).u32(e.parent).u32(0);
  }
  return writeTree(sink, space, ids, kPageNBT, ansi ? 16 : 32, keys, records);
}

BRef writeBlockBTree(FileSink& sink, SpaceAllocator& space, PageIdCounter& ids, const std::vector<BbtEntry>& entries) {
  std::vector<uint64_t> keys;
  Bytes records;
  ByteWriter w(records);
  bool inflatedSizes = space.layout().is4K();
  const bool ansi = space.layout().isAnsi();
  for (const BbtEntry& e : entries) {
    keys.push_back(e.bid);
    if (inflatedSizes)
      w.u64(e.bid).u64(e.ib).u16(e.cb).u16(e.cbInflated).u16(e.refs).u16(0);
    else if (ansi)
      w.u32(uint32_t(e.bid)).u32(uint32_t(e.ib)).u16(e.cb).u16(e.refs);
    else
      w.u64(e.bid).u64(e.ib).u16(e.cb).u16(e.refs).u32(0);
  }
  return writeTree(sink, space, ids, kPageBBT, ansi ? 12 : 24, keys, records);
}

}  // namespace mapistore::pst
