/*
 * Hands out file space interval by interval; bits_ records which AMap units of the open interval
 * are taken. openInterval reserves and marks the interval's own map pages. allocate moves a cursor
 * forward, and opens the next interval when a request would cross the end of the current one.
 * closeInterval counts the free units and writes the AMap page. finish() closes the last interval
 * and, in the 512-byte layout, writes the PMap, FMap and FPMap pages; a Mark copies the interval
 * index, cursor and bits so that rollback can restore them.
 */
#include "mapistore/pst/ndb/space_allocator.h"

#include <algorithm>
#include <cstring>

#include "mapistore/pst/ndb/page.h"
#include "mapistore/store_error.h"

namespace mapistore::pst {

namespace {

// Interval 0 and then every kAMapsPerPMap-th interval carry a PMap.
bool hasPMap(uint64_t index) { return index % kAMapsPerPMap == 0; }
bool hasFMap(uint64_t index) {
  // FMaps start after the intervals covered by the header's FMap and recur every kAMapsPerFMap
  // intervals.
  return index >= kAMapsInHeaderFMap && (index - kAMapsInHeaderFMap) % kAMapsPerFMap == 0;
}
bool hasFPMap(uint64_t index) {
  uint64_t first = uint64_t(kPMapsInHeaderFPMap) * kAMapsPerPMap;
  // Same pattern for FPMaps, counted in PMap spans after those covered by the header's FPMap.
  return index >= first && (index - first) % (uint64_t(kPMapsPerFPMap) * kAMapsPerPMap) == 0;
}

}  // namespace

uint32_t SpaceAllocator::reservedPages(uint64_t index) const {
  // Without the deprecated maps, only the AMap page is reserved.
  if (!layout_.deprecatedMaps) return 1;
  return 1 + (hasPMap(index) ? 1 : 0) + (hasFMap(index) ? 1 : 0) + (hasFPMap(index) ? 1 : 0);
}

SpaceAllocator::SpaceAllocator(FileSink& sink, const FileLayout& layout)
    : sink_(sink), layout_(layout), bits_(layout.mapBytes()) {
  openInterval(0);
}

void SpaceAllocator::openInterval(uint64_t index) {
  interval_ = index;
  std::fill(bits_.begin(), bits_.end(), 0);
  uint64_t start = intervalStart(index);
  uint32_t pages = reservedPages(index);
  // The reserved pages are marked as taken and the cursor starts right after them. For example, an
  // interval with an AMap and a PMap reserves 1,024 bytes in the 512-byte layout.
  cursor_ = start + uint64_t(pages) * layout_.pageSize;
  mark(start, pages * layout_.pageSize);
}

void SpaceAllocator::mark(uint64_t ib, uint32_t size) {
  // Bits count AMap units from the interval start, most significant bit first, so unit 0 is 0x80
  // of byte 0. A size below a whole unit marks nothing for its remainder.
  uint64_t first = (ib - intervalStart(interval_)) / layout_.amapUnit;
  uint64_t count = size / layout_.amapUnit;
  for (uint64_t i = first; i < first + count; ++i) bits_[i / 8] |= uint8_t(0x80 >> (i % 8));
}

void SpaceAllocator::closeInterval(bool last) {
  // In the 4K layout only the part of the last interval inside the file counts as free.
  uint64_t start = intervalStart(interval_);
  uint32_t bitCount = layout_.mapBytes() * 8;
  if (last && !layout_.deprecatedMaps) {
    // The file end is the cursor rounded up to a page; only units below it are counted, so the
    // untouched rest of the interval is not reported free.
    uint64_t end = (cursor_ + layout_.pageSize - 1) / layout_.pageSize * layout_.pageSize;
    bitCount = uint32_t(std::min<uint64_t>(bitCount, (end - start) / layout_.amapUnit));
  }
  uint32_t freeSlots = 0, run = 0, longest = 0;
  for (uint32_t i = 0; i < bitCount; ++i) {
    if (isSet(i)) {
      run = 0;
    } else {
      ++freeSlots;
      longest = std::max(longest, ++run);
    }
  }
  freeBytes_ += uint64_t(freeSlots) * layout_.amapUnit;
  // The counts are capped to fit their 16-bit and 8-bit slots.
  freeSlots_.push_back(uint16_t(std::min<uint32_t>(freeSlots, 0xFFFF)));
  longestFreeRun_.push_back(uint8_t(std::min<uint32_t>(longest, 255)));
  Page page = blankPage(layout_);
  std::copy(bits_.begin(), bits_.end(), page.begin() + layout_.mapBitsOffset);
  // An AMap page's offset and id are both the interval start.
  sealPage(page, kPageAMap, start, start, layout_);
  sink_.writeAt(start, page.data(), page.size());
}

SpaceAllocator::Mark SpaceAllocator::mark() const { return {interval_, cursor_, bits_}; }

void SpaceAllocator::rollback(const Mark& m) {
  // Space in intervals already closed stays allocated (and unused).
  if (m.interval != interval_) return;
  cursor_ = m.cursor;
  bits_ = m.bits;
}

uint64_t SpaceAllocator::allocate(uint32_t size, bool pageAligned) {
  if (finished_) throw StoreError(Status::Fail, "allocation after the file was completed");
  uint64_t align = pageAligned ? layout_.pageSize : layout_.blockAlign;
  // Rounds up to the alignment. For example, cursor 0x4470 becomes 0x4480 for 64-byte blocks and
  // 0x4600 for 512-byte pages.
  uint64_t at = (cursor_ + align - 1) / align * align;
  // A request that would cross the next interval's start moves to that interval. The skipped tail
  // stays unmarked, so it counts as free.
  if (at + size > intervalStart(interval_ + 1)) {
    closeInterval(false);
    openInterval(interval_ + 1);
    at = (cursor_ + align - 1) / align * align;
  }
  // The next interval's AMap must fit as well.
  if (intervalStart(interval_ + 1) + layout_.pageSize > layout_.maxFileSize())
    throw StoreError(Status::NotSupported, "the mailbox is too large for an ANSI file (2 GB at most)");
  mark(at, size);
  // Any alignment gap before `at` stays unmarked.
  cursor_ = at + size;
  return at;
}

SpaceAllocator::Summary SpaceAllocator::finish() {
  closeInterval(true);
  finished_ = true;
  Summary s;
  uint64_t count = interval_ + 1;
  s.lastAMap = intervalStart(interval_);
  s.freeSlots = freeSlots_;
  s.freeBytes = freeBytes_;
  if (!layout_.deprecatedMaps) {
    s.fileSize = (cursor_ + layout_.pageSize - 1) / layout_.pageSize * layout_.pageSize;
    return s;
  }
  // The 512-byte layout covers the last interval in full, so the file ends where the next one
  // would start.
  s.fileSize = intervalStart(count);

  // Deprecated maps, kept at their places: PMaps mark every page as taken (a 0 bit would offer a
  // free page); FMaps give the longest free run of each AMap; FPMaps the PMaps with free pages (none).
  const uint32_t bitsAt = layout_.mapBitsOffset;
  for (uint64_t k = 0; k < count; ++k) {
    // The optional pages follow the AMap in the order PMap, FMap, FPMap, matching the count from
    // reservedPages.
    uint64_t at = intervalStart(k) + kPageSize;
    if (hasPMap(k)) {
      Page page = blankPage(layout_);
      std::memset(page.data() + bitsAt, 0xFF, layout_.mapBytes());
      sealPage(page, kPagePMap, at, at, layout_);
      sink_.writeAt(at, page.data(), page.size());
      at += kPageSize;
    }
    if (hasFMap(k)) {
      Page page = blankPage(layout_);
      // One byte per covered AMap, starting with this interval; bytes for intervals past the last
      // stay zero.
      for (uint64_t j = 0; j < kAMapsPerFMap && k + j < count; ++j) page[bitsAt + j] = longestFreeRun_[k + j];
      sealPage(page, kPageFMap, at, at, layout_);
      sink_.writeAt(at, page.data(), page.size());
      at += kPageSize;
    }
    if (hasFPMap(k)) {
      Page page = blankPage(layout_);
      // All-zero bits: no PMap is listed as having free pages.
      sealPage(page, kPageFPMap, at, at, layout_);
      sink_.writeAt(at, page.data(), page.size());
    }
  }
  return s;
}

}  // namespace mapistore::pst
