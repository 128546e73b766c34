#pragma once
// Heap-on-node: allocations of at most 3,580 bytes packed into blocks of at most 8,176 bytes
// (65,512 in the 4K layout), each block with its header (HNHDR, HNPAGEHDR or HNBITMAPHDR) and its
// page map. Allocations are placed when made, so their HIDs are final at once; their bytes can be
// filled in later. A HID holds the block index from bit 16 (bit 19 in the 4K layout).
// HeapStreamWriter builds a heap of any size with a few blocks in memory: each block is written
// to the file once it is full.
#include <cstdint>
#include <vector>

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/ndb/data_tree.h"
#include "mapistore/pst/ndb/format.h"

namespace mapistore::pst {

enum ClientSig : uint8_t {
  kClientTC = 0x7C,
  kClientBTH = 0xB5,
  kClientPC = 0xBC,
};

constexpr uint32_t kMaxHeapAllocation = 3580;

// One heap block while it is filled: its allocations and the bytes they and the header take.
struct HeapBlock {
  std::vector<Bytes> items;
  size_t used = 0;  // header + items
};

class HeapBuilder {
 public:
  explicit HeapBuilder(uint8_t clientSig, const FileLayout& layout = kUnicodeLayout);

  // A zero-filled allocation of `size` bytes (≤ 3,580); returns its HID.
  uint32_t allocate(size_t size);
  uint32_t allocate(const Bytes& data);
  uint8_t* at(uint32_t hid);
  size_t sizeOf(uint32_t hid) const;
  void setUserRoot(uint32_t hid) { userRoot_ = hid; }

  // The serialized blocks; all but the last are padded to the block size.
  std::vector<Bytes> build() const;
  // Total bytes of build()'s blocks.
  uint64_t byteSize() const;
  size_t blockCount() const { return blocks_.size(); }

 private:
  const Bytes& item(uint32_t hid) const;

  uint8_t clientSig_;
  const FileLayout& layout_;
  uint32_t userRoot_ = 0;
  std::vector<HeapBlock> blocks_;
};

// A heap written while it grows. Allocations take their bytes when made; only the first block
// (its header is complete when the heap is), the open block and the bitmap block of the current
// group of 128 stay in memory, so at() reaches allocations in those alone.
class HeapStreamWriter {
 public:
  HeapStreamWriter(uint8_t clientSig, BlockWriter& blocks);

  uint32_t allocate(size_t size);  // zero-filled
  uint32_t allocate(const uint8_t* data, size_t size);
  uint32_t allocate(const Bytes& data) { return allocate(data.data(), data.size()); }
  // An allocation in a block still in memory; throws for one already written.
  uint8_t* at(uint32_t hid);
  void setUserRoot(uint32_t hid) { userRoot_ = hid; }
  size_t blockCount() const { return bids_.size(); }

  // Writes what remains and the data tree over the blocks; the root gets no reference here.
  DataTree finish();

  // The blocks held in memory appended to `out` and freed, or taken back from `in` (advanced).
  void releaseHeld(Bytes& out);
  void restoreHeld(const uint8_t*& in);

 private:
  HeapBlock* held(uint32_t blockIndex);
  void closeOpenBlock();
  void write(size_t index, const HeapBlock& b, bool last);

  uint8_t clientSig_;
  BlockWriter& blocks_;
  const FileLayout& layout_;
  uint32_t userRoot_ = 0;
  HeapBlock first_;             // block 0
  HeapBlock open_;              // the last block, when it is not block 0
  HeapBlock bitmap_;            // the bitmap block of the open group, until its group is complete
  size_t bitmapIndex_ = 0;      // its index; 0 when none is held
  std::vector<uint64_t> bids_;  // per block; 0 until written
  std::vector<uint8_t> fill_;   // fill level per closed block
  bool finished_ = false;
};

}  // namespace mapistore::pst
