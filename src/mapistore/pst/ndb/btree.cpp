#include "mapistore/pst/ndb/btree.h"

#include <algorithm>
#include <cstring>

#include "mapistore/store_error.h"

namespace mapistore::pst {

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

BTreeWriter::BTreeWriter(FileSink& sink, SpaceAllocator& space, PageIdCounter& ids, PageType type)
    : sink_(sink), space_(space), ids_(ids), type_(type) {}

uint8_t BTreeWriter::entrySize(size_t level) const {
  const FileLayout& layout = space_.layout();
  if (level > 0) return uint8_t(3 * layout.idSize);
  if (type_ == kPageNBT) return layout.isAnsi() ? 16 : 32;
  return layout.isAnsi() ? 12 : 24;
}

void BTreeWriter::add(const NbtEntry& e) {
  scratch_.clear();
  ByteWriter w(scratch_);
  if (space_.layout().isAnsi())
    w.u32(e.nid).u32(uint32_t(e.bidData)).u32(uint32_t(e.bidSub)).u32(e.parent);
  else
    w.u64(e.nid).u64(e.bidData).u64(e.bidSub).u32(e.parent).u32(0);
  addRecord(0, e.nid, scratch_);
}

void BTreeWriter::add(const BbtEntry& e) {
  scratch_.clear();
  ByteWriter w(scratch_);
  if (space_.layout().is4K())
    w.u64(e.bid).u64(e.ib).u16(e.cb).u16(e.cbInflated).u16(e.refs).u16(0);
  else if (space_.layout().isAnsi())
    w.u32(uint32_t(e.bid)).u32(uint32_t(e.ib)).u16(e.cb).u16(e.refs);
  else
    w.u64(e.bid).u64(e.ib).u16(e.cb).u16(e.refs).u32(0);
  addRecord(0, e.bid, scratch_);
}

void BTreeWriter::addRecord(size_t level, uint64_t key, const Bytes& record) {
  if (level == 0) {
    if (entries_ > 0 && key <= lastKey_) throw StoreError(Status::Fail, "BTree entries out of order");
    lastKey_ = key;
    ++entries_;
  }
  if (levels_.size() <= level) levels_.resize(level + 1);
  const size_t perPage = space_.layout().btreeEntryArea / entrySize(level);
  if (levels_[level].count == perPage) closePage(level);
  Level& l = levels_[level];
  if (l.count == 0) l.firstKey = key;
  l.records.insert(l.records.end(), record.begin(), record.end());
  ++l.count;
}

void BTreeWriter::closePage(size_t level) {
  const uint64_t first = levels_[level].firstKey;
  const BRef ref = writePage(level);
  Bytes index;
  ByteWriter w(index);
  if (space_.layout().isAnsi())
    w.u32(uint32_t(first)).u32(uint32_t(ref.bid)).u32(uint32_t(ref.ib));
  else
    w.u64(first).u64(ref.bid).u64(ref.ib);
  addRecord(level + 1, first, index);
}

BRef BTreeWriter::writePage(size_t level) {
  const FileLayout& layout = space_.layout();
  Level& l = levels_[level];
  uint64_t ib = space_.allocate(layout.pageSize, true);
  uint64_t bid = ids_.take();
  Page page = makeBTreePage(type_, uint8_t(level), entrySize(level), l.count, l.records, ib, bid, layout);
  sink_.writeAt(ib, page.data(), page.size());
  l.records.clear();
  l.count = 0;
  ++l.pages;
  return {bid, ib};
}

BRef BTreeWriter::finish() {
  if (entries_ == 0) throw StoreError(Status::Fail, "empty BTree");
  // Each level's open page goes into the level above; the first level that never had to write a
  // page before, with none above it, is the root.
  for (size_t level = 0;; ++level) {
    if (level + 1 == levels_.size() && levels_[level].pages == 0) return writePage(level);
    closePage(level);
  }
}

}  // namespace mapistore::pst
