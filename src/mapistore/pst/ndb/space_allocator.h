#pragma once
// Hands out file space front to back and keeps the allocation maps. The file is a run of AMap
// intervals from the first AMap (0x4400; 0x22000 in the 4K layout). Each interval starts with its
// AMap page, and in the 512-byte layout with a PMap, FMap or FPMap page where those fall. One AMap
// bit stands for 64 bytes (512 in the 4K layout), so an interval covers 253,952 bytes (16,678,912).
// An allocation never straddles two intervals: when it does not fit, the rest of the interval
// stays free. An interval's AMap page is written as soon as allocation moves past it; the other
// map pages are written by finish().
#include <cstdint>
#include <vector>

#include "mapistore/pst/ndb/file_sink.h"
#include "mapistore/pst/ndb/format.h"

namespace mapistore::pst {

class SpaceAllocator {
 public:
  explicit SpaceAllocator(FileSink& sink, const FileLayout& layout = kUnicodeLayout);

  // `size` is a multiple of the block alignment (a block) or of the page size (a page, then `pageAligned`).
  uint64_t allocate(uint32_t size, bool pageAligned = false);
  const FileLayout& layout() const { return layout_; }

  struct Summary {
    uint64_t fileSize = 0;
    uint64_t lastAMap = 0;
    uint64_t freeBytes = 0;             // cbAMapFree
    std::vector<uint16_t> freeSlots;    // free 64-byte slots per AMap, for the density list
  };
  // Closes the last interval and writes every map page that is still missing. The 512-byte layout
  // ends the file with its last interval; the 4K layout ends it with the last page in use (its
  // intervals are 16 MB, a file grows into them).
  Summary finish();

  // Undoing the allocations made since a mark, as far as they stayed in the same interval.
  struct Mark {
    uint64_t interval = 0;
    uint64_t cursor = 0;
    std::vector<uint8_t> bits;
  };
  Mark mark() const;
  void rollback(const Mark& m);

  uint64_t intervalStart(uint64_t index) const { return layout_.firstAMapOffset + index * layout_.amapCoverage(); }
  // Number of map pages that open interval `index` (AMap, PMap, FMap, FPMap).
  uint32_t reservedPages(uint64_t index) const;

 private:
  void openInterval(uint64_t index);
  void closeInterval(bool last);
  void mark(uint64_t ib, uint32_t size);
  bool isSet(uint32_t bit) const { return bits_[bit / 8] & (0x80 >> (bit % 8)); }

  FileSink& sink_;
  const FileLayout& layout_;
  uint64_t interval_ = 0;      // index of the open interval
  uint64_t cursor_ = 0;        // next free byte
  std::vector<uint8_t> bits_;  // AMap bits of the open interval
  std::vector<uint16_t> freeSlots_;
  std::vector<uint8_t> longestFreeRun_;  // per closed interval, in 64-byte slots, capped at 255
  uint64_t freeBytes_ = 0;
  bool finished_ = false;
};

}  // namespace mapistore::pst
