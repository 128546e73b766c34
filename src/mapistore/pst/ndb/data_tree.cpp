#include "mapistore/pst/ndb/data_tree.h"

#include <algorithm>

#include "mapistore/pst/ndb/format.h"
#include "mapistore/store_error.h"

namespace mapistore::pst {

Bytes makeXBlock(uint8_t level, const std::vector<uint64_t>& bids, uint32_t total, const FileLayout& layout) {
  Bytes b;
  ByteWriter w(b);
  w.u8(0x01).u8(level).u16(uint16_t(bids.size())).u32(total);
  for (uint64_t bid : bids) {
    if (layout.isAnsi())
      w.u32(uint32_t(bid));
    else
      w.u64(bid);
  }
  return b;
}

DataTreeWriter::DataTreeWriter(BlockWriter& blocks)
    : blocks_(blocks), blockData_(blocks.layout().maxBlockData), bidsPerXBlock_(blocks.layout().bidsPerXBlock()) {
  pending_.reserve(blockData_);
}

void DataTreeWriter::append(const uint8_t* data, size_t size) {
  total_ += size;
  if (total_ > 0xFFFFFFFFull) throw StoreError(Status::NotSupported, "a single value of 4 GB or more cannot be stored");
  while (size > 0) {
    // A full block is written only once more bytes follow, so finish() still sees the last one.
    if (pending_.size() == blockData_) flushBlock();
    size_t n = std::min(blockData_ - pending_.size(), size);
    pending_.insert(pending_.end(), data, data + n);
    data += n;
    size -= n;
  }
}

void DataTreeWriter::flushBlock() {
  uint64_t bid = blocks_.writeDataBlock(pending_.data(), uint32_t(pending_.size()));
  dataBids_.push_back(bid);
  pendingXSize_ += uint32_t(pending_.size());
  pending_.clear();
  if (dataBids_.size() == bidsPerXBlock_) flushXBlock();
}

void DataTreeWriter::flushXBlock() {
  Bytes b = makeXBlock(1, dataBids_, pendingXSize_, blocks_.layout());
  uint64_t bid = blocks_.writeInternalBlock(b.data(), uint32_t(b.size()), BlockKind::XBlock);
  for (uint64_t d : dataBids_) blocks_.addRef(d);
  xBids_.push_back(bid);
  xSizes_.push_back(pendingXSize_);
  dataBids_.clear();
  pendingXSize_ = 0;
}

DataTree DataTreeWriter::finish() {
  if (total_ == 0) return {};
  if (dataBids_.empty() && xBids_.empty()) {
    // A single block.
    uint64_t bid = blocks_.writeDataBlock(pending_.data(), uint32_t(pending_.size()));
    pending_.clear();
    return {bid, total_};
  }
  if (!pending_.empty()) {
    dataBids_.push_back(blocks_.writeDataBlock(pending_.data(), uint32_t(pending_.size())));
    pendingXSize_ += uint32_t(pending_.size());
    pending_.clear();
  }
  if (xBids_.empty()) {
    Bytes b = makeXBlock(1, dataBids_, pendingXSize_, blocks_.layout());
    uint64_t bid = blocks_.writeInternalBlock(b.data(), uint32_t(b.size()), BlockKind::XBlock);
    for (uint64_t d : dataBids_) blocks_.addRef(d);
    return {bid, total_};
  }
  if (!dataBids_.empty()) flushXBlock();
  if (xBids_.size() > bidsPerXBlock_) throw StoreError(Status::NotSupported, "value too large for a data tree");
  Bytes b = makeXBlock(2, xBids_, uint32_t(total_), blocks_.layout());
  uint64_t bid = blocks_.writeInternalBlock(b.data(), uint32_t(b.size()), BlockKind::XBlock);
  for (uint64_t x : xBids_) blocks_.addRef(x);
  return {bid, total_};
}

DataTree writeDataTree(BlockWriter& blocks, const Bytes& data) {
  DataTreeWriter w(blocks);
  w.append(data);
  return w.finish();
}

}  // namespace mapistore::pst
