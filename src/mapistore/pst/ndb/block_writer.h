#pragma once
// Writes blocks: data blocks (encoded when the file asks for it) and internal blocks (XBLOCK,
// XXBLOCK, SLBLOCK, SIBLOCK, never encoded), each with its trailer, and keeps the entries of the
// Block BTree with their reference counts.
#include <cstdint>
#include <vector>

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/ndb/file_sink.h"
#include "mapistore/pst/ndb/space_allocator.h"

namespace mapistore::pst {

enum class BlockEncoding { None, Permute };

// A block as stored at `ib`: the data (encoded for data blocks when asked), zero padding to a
// multiple of 64 bytes and the trailer.
Bytes sealBlock(const uint8_t* data, uint32_t size, uint64_t ib, uint64_t bid, BlockEncoding encoding);

struct BbtEntry {
  uint64_t bid = 0;
  uint64_t ib = 0;
  uint16_t cb = 0;
  uint16_t refs = 1;  // the Block BTree's own reference
};

class BlockWriter {
 public:
  BlockWriter(FileSink& sink, SpaceAllocator& space, BlockEncoding encoding);

  // `size` ≤ 8176. The returned BID is referenced by nothing yet: each holder calls addRef().
  uint64_t writeDataBlock(const uint8_t* data, uint32_t size);
  uint64_t writeInternalBlock(const uint8_t* data, uint32_t size);
  void addRef(uint64_t bid);

  // Forgets the blocks written after the first `count` (a write that failed half way).
  void truncate(size_t count);
  size_t count() const { return entries_.size(); }

  // Entries in ascending BID order.
  const std::vector<BbtEntry>& entries() const { return entries_; }
  uint64_t nextBid() const { return nextIndex_ << 2; }
  uint16_t blockSize(uint64_t bid) const { return entries_[indexOf(bid)].cb; }

 private:
  uint64_t write(const uint8_t* data, uint32_t size, bool internal);
  size_t indexOf(uint64_t bid) const { return size_t((bid >> 2) - 1); }

  FileSink& sink_;
  SpaceAllocator& space_;
  BlockEncoding encoding_;
  uint64_t nextIndex_ = 1;
  std::vector<BbtEntry> entries_;
  std::vector<uint8_t> scratch_;
};

}  // namespace mapistore::pst
