/*
 * Collects the nodes and blocks of one file and, in finish(), turns them into Node and Block BTree
 * pages, the allocation maps, the density list and the header. The constructor builds the sink,
 * then the space allocator on top of it, then the block writer on top of both, and zeroes the
 * header area. addNode keeps nodes that arrive in rising NID order in a run that can spill to
 * disk, and the rest in a vector; finish() merges the two runs. checkpoint() and rollback()
 * capture and restore the block count, both node counts and the allocator's mark together.
 */
#include "mapistore/pst/ndb/ndb_writer.h"

#include <algorithm>
#include <numeric>

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/ndb/header.h"
#include "mapistore/pst/ndb/page.h"
#include "mapistore/store_error.h"

namespace mapistore::pst {

NdbWriter::NdbWriter(const std::string& path, BlockEncoding encoding, bool ost, FileFormat format,
                     BlockCompression compression)
    : ost_(ost), encoding_(encoding), layout_(FileLayout::of(format)), nodes_(path) {
  // Made in the body because each one keeps a reference to the one made before it.
  sink_ = std::make_unique<FileSink>(path);
  space_ = std::make_unique<SpaceAllocator>(*sink_, layout_);
  blocks_ = std::make_unique<BlockWriter>(*sink_, *space_, encoding, compression);
  // Starting values of the NID counters for a new file.
  lastNid_.fill(0x400);
  // Search folders, normal messages and associated messages start from their own counters; newNid
  // pre-increments, so the first NID of a type uses its starting value plus one.
  lastNid_[kNidSearchFolder] = 0x4000;
  lastNid_[kNidNormalMessage] = 0x10000;
  lastNid_[kNidAssocMessage] = 0x8000;
  // Until finish() writes the real header, the file does not even look like a PST.
  std::array<uint8_t, kHeaderSize> blank{};
  sink_->writeAt(0, blank.data(), blank.size());
}

// Nodes whose NID is above the last one in the ordered run go there. Any other node, a duplicate
// included, goes to otherNodes_, and finish() reports duplicates.
void NdbWriter::addNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t parent) {
  blocks_->addRef(bidData);
  blocks_->addRef(bidSub);
  // The first node always opens the ordered run, because lastOrderedNid_ starts at 0.
  if (nodes_.size() == 0 || nid > lastOrderedNid_) {
    nodes_.push_back({nid, bidData, bidSub, parent});
    lastOrderedNid_ = nid;
  } else {
    otherNodes_.push_back({nid, bidData, bidSub, parent});
  }
}

uint32_t NdbWriter::newNid(NidType type) {
  uint32_t& last = lastNid_[type];
  // The counter stays below 2^27 - 1 before the increment, so the returned index never exceeds
  // 2^27 - 1.
  if (last >= (1u << 27) - 1) throw StoreError(Status::NotSupported, "no node ids left");
  return makeNid(type, ++last);
}

void NdbWriter::useNid(uint32_t nid) {
  uint32_t& last = lastNid_[nidType(nid)];
  // Only raises the counter. Any NID at or below it is never handed out by newNid.
  last = std::max(last, nidIndex(nid));
}

NdbWriter::Checkpoint NdbWriter::checkpoint() const {
  // Only the lengths are recorded; rollback cuts the lists back to them.
  return {blocks_->count(), nodes_.size(), otherNodes_.size(), lastOrderedNid_, space_->mark()};
}

void NdbWriter::rollback(const Checkpoint& c) {
  blocks_->truncate(c.blocks);
  nodes_.truncate(c.nodes);
  // min keeps resize from padding the vector with empty entries when it is already shorter than
  // recorded.
  otherNodes_.resize(std::min(otherNodes_.size(), c.otherNodes));
  // Restoring the last ordered NID lets the next node continue the ordered run from the
  // checkpoint.
  lastOrderedNid_ = c.lastNid;
  space_->rollback(c.space);
}

void NdbWriter::writeDensityList(const std::vector<uint16_t>& freeSlots, uint64_t bid) {
  // AMaps by descending free space, as many as the page holds.
  std::vector<uint32_t> order(freeSlots.size());
  std::iota(order.begin(), order.end(), 0);
  // stable_sort keeps AMaps with equal free space in ascending index order.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return freeSlots[a] > freeSlots[b]; });
  order.erase(std::remove_if(order.begin(), order.end(), [&](uint32_t i) { return freeSlots[i] == 0; }), order.end());
  order.resize(std::min<size_t>(order.size(), 476 / 4));
  Page page = blankPage();
  page[0] = 0x01;  // DFL_BACKFILL_COMPLETE
  page[1] = uint8_t(order.size());
  // When no AMap has free space, this field gets the index of the last AMap instead.
  put32(page.data() + 4, order.empty() ? uint32_t(freeSlots.size() - 1) : order[0]);
  for (size_t i = 0; i < order.size(); ++i)
    put32(page.data() + 8 + 4 * i, (order[i] & 0xFFFFF) | (uint32_t(freeSlots[order[i]]) << 20));
  // The default Unicode layout fits here, because only the 512-byte Unicode layout gets a density
  // list.
  sealPage(page, kPageDList, kDListOffset, bid);
  sink_->writeAt(kDListOffset, page.data(), page.size());
}

// Both BTrees take their pages from the allocator before space_->finish() closes the last
// interval. The header goes last, over the zeros left by the constructor.
NdbWriter::Result NdbWriter::finish() {
  // The two runs of nodes merged in NID order.
  std::sort(otherNodes_.begin(), otherNodes_.end(), [](const NbtEntry& a, const NbtEntry& b) { return a.nid < b.nid; });
  BTreeWriter nbt(*sink_, *space_, pageIds_, kPageNBT);
  size_t other = 0;
  size_t nodeCount = 0;
  uint32_t lastEmitted = 0;
  auto emit = [&](const NbtEntry& e) {
    // Both runs are ascending, so a NID at or below the last one emitted can only be a second node
    // with that NID.
    if (nodeCount > 0 && e.nid <= lastEmitted) throw StoreError(Status::Fail, "two nodes with one NID");
    lastEmitted = e.nid;
    ++nodeCount;
    nbt.add(e);
  };
  nodes_.forEach([&](const NbtEntry& e) {
    while (other < otherNodes_.size() && otherNodes_[other].nid <= e.nid) emit(otherNodes_[other++]);
    emit(e);
  });
  while (other < otherNodes_.size()) emit(otherNodes_[other++]);
  HeaderFields h;
  h.nbt = nbt.finish();
  BTreeWriter bbt(*sink_, *space_, pageIds_, kPageBBT);
  blocks_->forEachEntry([&](const BbtEntry& e) { bbt.add(e); });
  h.bbt = bbt.finish();
  SpaceAllocator::Summary maps = space_->finish();
  // The density list of the 4K layout is not documented, ANSI files have none (Outlook added it
  // with the Unicode format); readers do without it.
  if (layout_.deprecatedMaps && !layout_.isAnsi()) writeDensityList(maps.freeSlots, pageIds_.take());

  h.ost = ost_;
  h.ansi = layout_.isAnsi();
  h.version = layout_.version;
  // The three encodings map to 1, 2 and 0.
  h.cryptMethod = encoding_ == BlockEncoding::Permute ? 0x01 : encoding_ == BlockEncoding::Cyclic ? 0x02 : 0x00;
  h.nextPageBid = pageIds_.next;
  h.nextBlockBid = blocks_->nextBid();
  h.unique = 1;
  h.lastNidIndex = lastNid_;
  h.fileEof = maps.fileSize;
  h.lastAMap = maps.lastAMap;
  h.amapFree = maps.freeBytes;
  auto header = makeHeader(h);
  sink_->writeAt(0, header.data(), header.size());
  sink_->finish(maps.fileSize);
  return {maps.fileSize, nodeCount, blocks_->count()};
}

}  // namespace mapistore::pst
