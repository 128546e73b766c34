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

Bytes DataTreeWriter::releasePending() {
  Bytes out;
  out.swap(pending_);
  return out;
}

void DataTreeWriter::restorePending(Bytes pending) {
  pending_ = std::move(pending);
  pending_.reserve(blockData_);
}

DataTree linkDataBlocks(BlockWriter& blocks, const std::vector<uint64_t>& bids, uint64_t total) {
  if (bids.empty() || total == 0) return {};
  if (bids.size() == 1) return {bids[0], total};
  const FileLayout& layout = blocks.layout();
  const size_t perX = layout.bidsPerXBlock();
  if (bids.size() > perX * perX) throw StoreError(Status::NotSupported, "value too large for a data tree");
  auto xblock = [&](uint8_t level, const std::vector<uint64_t>& children, uint64_t bytes) {
    Bytes b = makeXBlock(level, children, uint32_t(bytes), layout);
    uint64_t bid = blocks.writeInternalBlock(b.data(), uint32_t(b.size()), BlockKind::XBlock);
    for (uint64_t c : children) blocks.addRef(c);
    return bid;
  };
  if (bids.size() <= perX) return {xblock(1, bids, total), total};
  std::vector<uint64_t> xBids;
  for (size_t start = 0; start < bids.size(); start += perX) {
    size_t end = std::min(bids.size(), start + perX);
    uint64_t bytes = end < bids.size() ? uint64_t(end - start) * layout.maxBlockData
                                       : total - uint64_t(start) * layout.maxBlockData;
    xBids.push_back(xblock(1, std::vector<uint64_t>(bids.begin() + ptrdiff_t(start), bids.begin() + ptrdiff_t(end)), bytes));
  }
  return {xblock(2, xBids, total), total};
}

DataTree writeDataTree(BlockWriter& blocks, const Bytes& data) {
  DataTreeWriter w(blocks);
  w.append(data);
  return w.finish();
}

}  // namespace mapistore::pst
