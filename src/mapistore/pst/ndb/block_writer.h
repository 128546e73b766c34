#pragma once
// Writes blocks: data blocks (encoded when the file asks for it) and internal blocks (XBLOCK,
// XXBLOCK, SLBLOCK, SIBLOCK, never encoded), each with its trailer, and keeps the entries of the
// Block BTree with their reference counts. In the 4K layout a block may be stored zlib-compressed
// (data blocks, and XBLOCKs/XXBLOCKs when asked): the data is encoded first, then compressed, and
// kept compressed only when that makes it smaller. The entries of older blocks wait in a scratch
// file beside the output, so memory does not grow with the number of blocks.
#include <cstdint>
#include <vector>

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/ndb/file_sink.h"
#include "mapistore/pst/ndb/format.h"
#include "mapistore/pst/ndb/scratch_file.h"
#include "mapistore/pst/ndb/space_allocator.h"

namespace mapistore::pst {

enum class BlockEncoding { None, Permute, Cyclic };

// Which blocks of a 4K file are compressed.
enum class BlockCompression { None, DataBlocks, DataAndXBlocks };

enum class BlockKind {
  Data,
  XBlock,   // XBLOCK or XXBLOCK
  Subnode,  // SLBLOCK or SIBLOCK
};

// A block as stored at `ib`: the data (encoded for data blocks when asked), zero padding to the
// layout's alignment and the trailer. `inflatedSize` is the size before compression (4K layout).
Bytes sealBlock(const uint8_t* data, uint32_t size, uint64_t ib, uint64_t bid, BlockEncoding encoding,
                const FileLayout& layout = kUnicodeLayout, uint32_t inflatedSize = 0);

struct BbtEntry {
  uint64_t bid = 0;
  uint64_t ib = 0;
  uint16_t cb = 0;          // bytes stored
  uint16_t refs = 1;        // the Block BTree's own reference
  uint16_t cbInflated = 0;  // bytes after inflating (4K layout; equal to cb when not compressed)
};

class BlockWriter {
 public:
  BlockWriter(FileSink& sink, SpaceAllocator& space, BlockEncoding encoding,
              BlockCompression compression = BlockCompression::None);

  // `size` ≤ layout().maxBlockData. The returned BID is referenced by nothing yet: each holder
  // calls addRef().
  uint64_t writeDataBlock(const uint8_t* data, uint32_t size) { return write(data, size, BlockKind::Data); }
  uint64_t writeInternalBlock(const uint8_t* data, uint32_t size, BlockKind kind) { return write(data, size, kind); }
  void addRef(uint64_t bid);

  // Forgets the blocks written after the first `count` (a write that failed half way).
  void truncate(size_t count);
  size_t count() const { return entries_.size(); }

  // Every entry, in ascending BID order.
  template <typename Visit>
  void forEachEntry(Visit visit) const {
    entries_.forEach(visit);
  }
  uint64_t nextBid() const { return nextIndex_ << 2; }
  const FileLayout& layout() const { return space_.layout(); }

 private:
  uint64_t write(const uint8_t* data, uint32_t size, BlockKind kind);
  size_t indexOf(uint64_t bid) const { return size_t((bid >> 2) - 1); }
  bool compresses(BlockKind kind) const;

  FileSink& sink_;
  SpaceAllocator& space_;
  BlockEncoding encoding_;
  BlockCompression compression_;
  uint64_t nextIndex_ = 1;
  SpilledRecords<BbtEntry> entries_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> encoded_;
  std::vector<uint8_t> compressed_;
};

}  // namespace mapistore::pst
