#include "mapistore/pst/ndb/block_writer.h"

#include <zlib.h>

#include <cstring>

#include "mapistore/pst/crc.h"
#include "mapistore/pst/permute.h"
#include "mapistore/store_error.h"

namespace mapistore::pst {

namespace {

void encode(uint8_t* data, uint32_t size, uint64_t bid, BlockEncoding encoding) {
  if (encoding == BlockEncoding::Permute) permuteEncode(data, size);
  if (encoding == BlockEncoding::Cyclic) cyclicCode(data, size, uint32_t(bid));
}

// Lays out in `b` (at least layout.blockFootprint(size) bytes) a block of `size` stored bytes,
// `inflated` bytes before compression.
void layBlock(uint8_t* b, const uint8_t* stored, uint32_t size, uint32_t inflated, uint64_t ib, uint64_t bid,
              const FileLayout& layout) {
  uint32_t footprint = layout.blockFootprint(size);
  if (size && b != stored) std::memmove(b, stored, size);
  std::memset(b + size, 0, footprint - size - layout.blockTrailerSize);
  uint8_t* t = b + footprint - layout.blockTrailerSize;
  put16(t, uint16_t(size));
  put16(t + 2, computeSig(ib, bid));
  if (layout.isAnsi()) {
    // ANSI: the block's id comes before its CRC.
    put32(t + 4, uint32_t(bid));
    put32(t + 8, computeCrc(b, size));
    return;
  }
  put32(t + 4, computeCrc(b, size));
  put64(t + 8, bid);
  if (layout.is4K()) {
    put16(t + 16, 0);  // meaning unknown; readers ignore it
    put16(t + 18, uint16_t(inflated));
    put32(t + 20, 0);
  }
}

}  // namespace

Bytes sealBlock(const uint8_t* data, uint32_t size, uint64_t ib, uint64_t bid, BlockEncoding encoding,
                const FileLayout& layout, uint32_t inflatedSize) {
  Bytes b(layout.blockFootprint(size));
  if (size) std::memcpy(b.data(), data, size);
  if (!isInternalBid(bid)) encode(b.data(), size, bid, encoding);
  layBlock(b.data(), b.data(), size, inflatedSize ? inflatedSize : size, ib, bid, layout);
  return b;
}

BlockWriter::BlockWriter(FileSink& sink, SpaceAllocator& space, BlockEncoding encoding, BlockCompression compression)
    : sink_(sink), space_(space), encoding_(encoding), compression_(compression), entries_(sink.path()) {
  if (compression != BlockCompression::None && !space.layout().is4K())
    throw StoreError(Status::InvalidArgument, "compressed blocks need the 4K file layout");
  scratch_.resize(space.layout().blockFootprint(space.layout().maxBlockData));
}

bool BlockWriter::compresses(BlockKind kind) const {
  switch (kind) {
    case BlockKind::Data: return compression_ != BlockCompression::None;
    case BlockKind::XBlock: return compression_ == BlockCompression::DataAndXBlocks;
    case BlockKind::Subnode: return false;
  }
  return false;
}

uint64_t BlockWriter::write(const uint8_t* data, uint32_t size, BlockKind kind) {
  const FileLayout& layout = space_.layout();
  if (size > layout.maxBlockData)
    throw StoreError(Status::Fail, "block larger than " + std::to_string(layout.maxBlockData) + " bytes");
  bool internal = kind != BlockKind::Data;
  uint64_t bid = (nextIndex_++ << 2) | (internal ? kBidInternal : 0);

  const uint8_t* stored = data;
  uint32_t storedSize = size;
  if (!internal && encoding_ != BlockEncoding::None) {
    encoded_.assign(data, data + size);
    encode(encoded_.data(), size, bid, encoding_);
    stored = encoded_.data();
  }
  if (size > 0 && compresses(kind)) {
    // zlib's default level: its stream header (78 9C) is the one every reader accepts.
    uLongf length = compressBound(size);
    compressed_.resize(length);
    if (compress2(compressed_.data(), &length, stored, size, Z_DEFAULT_COMPRESSION) != Z_OK)
      throw StoreError(Status::Fail, "cannot compress a block");
    if (length < size) {
      stored = compressed_.data();
      storedSize = uint32_t(length);
    }
  }

  uint32_t footprint = layout.blockFootprint(storedSize);
  uint64_t ib = space_.allocate(footprint);
  uint8_t* b = scratch_.data();
  layBlock(b, stored, storedSize, size, ib, bid, layout);
  sink_.writeAt(ib, b, footprint);

  entries_.push_back({bid, ib, uint16_t(storedSize), 1, uint16_t(size)});
  return bid;
}

void BlockWriter::truncate(size_t count) {
  if (count >= entries_.size()) return;
  entries_.truncate(count);
  nextIndex_ = count + 1;
}

void BlockWriter::addRef(uint64_t bid) {
  if (bid == 0) return;
  size_t index = indexOf(bid);
  if (index >= entries_.size()) throw StoreError(Status::Fail, "reference to a block not written");
  entries_.update(index, [](BbtEntry& e) { ++e.refs; });
}

}  // namespace mapistore::pst
