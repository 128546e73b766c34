#pragma once
// Writes a stream of any length as a data tree: one data block when it fits in a block (8,176
// bytes, 65,512 in the 4K layout), else full data blocks under an XBLOCK, or under XBLOCKs under
// an XXBLOCK. Blocks are written as the
// bytes arrive, so a stream never has to be held in memory.
#include <cstdint>
#include <vector>

#include "mapistore/pst/ndb/block_writer.h"

namespace mapistore::pst {

struct DataTree {
  uint64_t bid = 0;   // root block; 0 for an empty stream
  uint64_t size = 0;  // bytes in the stream
};

class DataTreeWriter {
 public:
  explicit DataTreeWriter(BlockWriter& blocks);
  void append(const uint8_t* data, size_t size);
  void append(const Bytes& data) { append(data.data(), data.size()); }
  uint64_t size() const { return total_; }
  // Writes what remains and the XBLOCK/XXBLOCK levels; the root gets no reference here.
  DataTree finish();
  // The bytes not yet written, handed out (and their memory freed) or back.
  Bytes releasePending();
  void restorePending(Bytes pending);

 private:
  void flushBlock();
  void flushXBlock();

  BlockWriter& blocks_;
  size_t blockData_;
  size_t bidsPerXBlock_;
  Bytes pending_;
  std::vector<uint64_t> dataBids_;  // data blocks not yet under an XBLOCK
  std::vector<uint64_t> xBids_;     // XBLOCKs written so far
  std::vector<uint32_t> xSizes_;
  uint64_t total_ = 0;
  uint32_t pendingXSize_ = 0;       // bytes of the data blocks in dataBids_
};

// The data of an XBLOCK (level 1) or XXBLOCK (level 2).
Bytes makeXBlock(uint8_t level, const std::vector<uint64_t>& bids, uint32_t totalBytes,
                 const FileLayout& layout = kUnicodeLayout);

// The data tree over data blocks the caller wrote, in stream order: every block but the last
// holds the layout's full block size, `total` counts the bytes of all. One block is its own root.
DataTree linkDataBlocks(BlockWriter& blocks, const std::vector<uint64_t>& bids, uint64_t total);

// Convenience for a whole buffer.
DataTree writeDataTree(BlockWriter& blocks, const Bytes& data);

}  // namespace mapistore::pst
