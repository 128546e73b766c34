#include "mapistore/pst/ndb/space_allocator.h"

#include <algorithm>
#include <cstring>

#include "mapistore/pst/ndb/page.h"
#include "mapistore/store_error.h"

namespace mapistore::pst {

namespace {

bool hasPMap(uint64_t index) { return index % kAMapsPerPMap == 0; }
bool hasFMap(uint64_t index) {
  return index >= kAMapsInHeaderFMap && (index - kAMapsInHeaderFMap) % kAMapsPerFMap == 0;
}
bool hasFPMap(uint64_t index) {
  uint64_t first = uint64_t(kPMapsInHeaderFPMap) * kAMapsPerPMap;
  return index >= first && (index - first) % (uint64_t(kPMapsPerFPMap) * kAMapsPerPMap) == 0;
}

}  // namespace

uint32_t SpaceAllocator::reservedPages(uint64_t index) {
  return 1 + (hasPMap(index) ? 1 : 0) + (hasFMap(index) ? 1 : 0) + (hasFPMap(index) ? 1 : 0);
}

SpaceAllocator::SpaceAllocator(FileSink& sink) : sink_(sink) { openInterval(0); }

void SpaceAllocator::openInterval(uint64_t index) {
  interval_ = index;
  std::memset(bits_, 0, sizeof bits_);
  uint64_t start = intervalStart(index);
  uint32_t pages = reservedPages(index);
  cursor_ = start + uint64_t(pages) * kPageSize;
  mark(start, pages * kPageSize);
}

void SpaceAllocator::mark(uint64_t ib, uint32_t size) {
  uint64_t first = (ib - intervalStart(interval_)) / 64;
  uint64_t count = size / 64;
  for (uint64_t i = first; i < first + count; ++i) bits_[i / 8] |= uint8_t(0x80 >> (i % 8));
}

void SpaceAllocator::closeInterval() {
  uint32_t freeSlots = 0, run = 0, longest = 0;
  for (uint32_t i = 0; i < 496 * 8; ++i) {
    if (bits_[i / 8] & (0x80 >> (i % 8))) {
      run = 0;
    } else {
      ++freeSlots;
      longest = std::max(longest, ++run);
    }
  }
  freeSlots_.push_back(uint16_t(freeSlots));
  longestFreeRun_.push_back(uint8_t(std::min<uint32_t>(longest, 255)));
  Page page{};
  std::memcpy(page.data(), bits_, sizeof bits_);
  uint64_t ib = intervalStart(interval_);
  sealPage(page, kPageAMap, ib, ib);
  sink_.writeAt(ib, page.data(), page.size());
}

SpaceAllocator::Mark SpaceAllocator::mark() const {
  Mark m;
  m.interval = interval_;
  m.cursor = cursor_;
  std::memcpy(m.bits, bits_, sizeof bits_);
  return m;
}

void SpaceAllocator::rollback(const Mark& m) {
  // Space in intervals already closed stays allocated (and unused).
  if (m.interval != interval_) return;
  cursor_ = m.cursor;
  std::memcpy(bits_, m.bits, sizeof bits_);
}

uint64_t SpaceAllocator::allocate(uint32_t size, bool pageAligned) {
  if (finished_) throw StoreError(Status::Fail, "allocation after the file was completed");
  uint64_t align = pageAligned ? kPageSize : 64;
  uint64_t at = (cursor_ + align - 1) / align * align;
  if (at + size > intervalStart(interval_ + 1)) {
    closeInterval();
    openInterval(interval_ + 1);
    at = (cursor_ + align - 1) / align * align;
  }
  mark(at, size);
  cursor_ = at + size;
  return at;
}

SpaceAllocator::Summary SpaceAllocator::finish() {
  closeInterval();
  finished_ = true;
  Summary s;
  uint64_t count = interval_ + 1;
  s.fileSize = intervalStart(count);
  s.lastAMap = intervalStart(interval_);
  s.freeSlots = freeSlots_;
  for (uint16_t f : freeSlots_) s.freeBytes += uint64_t(f) * 64;

  // Deprecated maps, kept at their places: PMaps mark every page as taken (a 0 bit would offer a
  // free page); FMaps give the longest free run of each AMap; FPMaps the PMaps with free pages (none).
  for (uint64_t k = 0; k < count; ++k) {
    uint64_t at = intervalStart(k) + kPageSize;
    if (hasPMap(k)) {
      Page page{};
      std::memset(page.data(), 0xFF, kPageDataSize);
      sealPage(page, kPagePMap, at, at);
      sink_.writeAt(at, page.data(), page.size());
      at += kPageSize;
    }
    if (hasFMap(k)) {
      Page page{};
      for (uint64_t j = 0; j < kAMapsPerFMap && k + j < count; ++j) page[j] = longestFreeRun_[k + j];
      sealPage(page, kPageFMap, at, at);
      sink_.writeAt(at, page.data(), page.size());
      at += kPageSize;
    }
    if (hasFPMap(k)) {
      Page page{};
      sealPage(page, kPageFPMap, at, at);
      sink_.writeAt(at, page.data(), page.size());
    }
  }
  return s;
}

}  // namespace mapistore::pst
