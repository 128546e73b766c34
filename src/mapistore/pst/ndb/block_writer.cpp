#include "mapistore/pst/ndb/block_writer.h"

#include <cstring>

#include "mapistore/pst/crc.h"
#include "mapistore/pst/ndb/format.h"
#include "mapistore/pst/permute.h"
#include "mapistore/store_error.h"

namespace mapistore::pst {

namespace {

// Lays a block out in `b` (at least blockFootprint(size) bytes).
void layBlock(uint8_t* b, const uint8_t* data, uint32_t size, uint64_t ib, uint64_t bid, bool encode) {
  uint32_t footprint = blockFootprint(size);
  if (size) std::memmove(b, data, size);
  if (encode) permuteEncode(b, size);
  std::memset(b + size, 0, footprint - size - kBlockTrailerSize);
  uint8_t* t = b + footprint - kBlockTrailerSize;
  put16(t, uint16_t(size));
  put16(t + 2, computeSig(ib, bid));
  put32(t + 4, computeCrc(b, size));
  put64(t + 8, bid);
}

}  // namespace

Bytes sealBlock(const uint8_t* data, uint32_t size, uint64_t ib, uint64_t bid, BlockEncoding encoding) {
  Bytes b(blockFootprint(size));
  layBlock(b.data(), data, size, ib, bid, !isInternalBid(bid) && encoding == BlockEncoding::Permute);
  return b;
}

BlockWriter::BlockWriter(FileSink& sink, SpaceAllocator& space, BlockEncoding encoding)
    : sink_(sink), space_(space), encoding_(encoding) {
  scratch_.resize(kMaxBlockSize);
}

uint64_t BlockWriter::writeDataBlock(const uint8_t* data, uint32_t size) { return write(data, size, false); }

uint64_t BlockWriter::writeInternalBlock(const uint8_t* data, uint32_t size) { return write(data, size, true); }

uint64_t BlockWriter::write(const uint8_t* data, uint32_t size, bool internal) {
  if (size > kMaxBlockData) throw StoreError(Status::Fail, "block larger than 8176 bytes");
  uint64_t bid = (nextIndex_++ << 2) | (internal ? kBidInternal : 0);
  uint32_t footprint = blockFootprint(size);
  uint64_t ib = space_.allocate(footprint);

  uint8_t* b = scratch_.data();
  layBlock(b, data, size, ib, bid, !internal && encoding_ == BlockEncoding::Permute);
  sink_.writeAt(ib, b, footprint);

  entries_.push_back({bid, ib, uint16_t(size), 1});
  return bid;
}

void BlockWriter::truncate(size_t count) {
  if (count >= entries_.size()) return;
  entries_.resize(count);
  nextIndex_ = count + 1;
}

void BlockWriter::addRef(uint64_t bid) {
  if (bid == 0) return;
  auto& e = entries_.at(indexOf(bid));
  ++e.refs;
}

}  // namespace mapistore::pst
