#pragma once
// Hands out file space front to back and keeps the allocation maps. The file is a run of AMap
// intervals of 253,952 bytes from 0x4400; each interval starts with its AMap page, and with a
// PMap, FMap or FPMap page where those fall. An allocation never straddles two intervals: when
// it does not fit, the rest of the interval stays free. An interval's AMap page is written as
// soon as allocation moves past it; the other map pages are written by finish().
#include <cstdint>
#include <vector>

#include "mapistore/pst/ndb/file_sink.h"
#include "mapistore/pst/ndb/format.h"

namespace mapistore::pst {

class SpaceAllocator {
 public:
  explicit SpaceAllocator(FileSink& sink);

  // `size` is a multiple of 64 (a block) or 512 (a page, then `pageAligned`).
  uint64_t allocate(uint32_t size, bool pageAligned = false);

  struct Summary {
    uint64_t fileSize = 0;
    uint64_t lastAMap = 0;
    uint64_t freeBytes = 0;             // cbAMapFree
    std::vector<uint16_t> freeSlots;    // free 64-byte slots per AMap, for the density list
  };
  // Closes the last interval and writes every map page that is still missing.
  Summary finish();

  // Undoing the allocations made since a mark, as far as they stayed in the same interval.
  struct Mark {
    uint64_t interval = 0;
    uint64_t cursor = 0;
    uint8_t bits[496] = {};
  };
  Mark mark() const;
  void rollback(const Mark& m);

  static uint64_t intervalStart(uint64_t index) { return kFirstAMapOffset + index * kAMapCoverage; }
  // Number of map pages that open interval `index` (AMap, PMap, FMap, FPMap).
  static uint32_t reservedPages(uint64_t index);

 private:
  void openInterval(uint64_t index);
  void closeInterval();
  void mark(uint64_t ib, uint32_t size);

  FileSink& sink_;
  uint64_t interval_ = 0;   // index of the open interval
  uint64_t cursor_ = 0;     // next free byte
  uint8_t bits_[496] = {};  // AMap bits of the open interval
  std::vector<uint16_t> freeSlots_;
  std::vector<uint8_t> longestFreeRun_;  // per closed interval, in 64-byte slots, capped at 255
  bool finished_ = false;
};

}  // namespace mapistore::pst
