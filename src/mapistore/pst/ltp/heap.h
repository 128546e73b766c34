#pragma once
// Heap-on-node: allocations of at most 3,580 bytes packed into blocks of at most 8,176 bytes
// (65,512 in the 4K layout), each block with its header (HNHDR, HNPAGEHDR or HNBITMAPHDR) and its
// page map. Allocations are placed when made, so their HIDs are final at once; their bytes can be
// filled in later. A HID holds the block index from bit 16 (bit 19 in the 4K layout).
#include <cstdint>
#include <vector>

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/ndb/format.h"

namespace mapistore::pst {

enum ClientSig : uint8_t {
  kClientTC = 0x7C,
  kClientBTH = 0xB5,
  kClientPC = 0xBC,
};

constexpr uint32_t kMaxHeapAllocation = 3580;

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
  struct Block {
    std::vector<Bytes> items;
    size_t used = 0;  // header + items
  };
  static size_t headerSize(size_t blockIndex);
  static size_t footprint(const Block& b, size_t extraItems, size_t extraBytes);
  const Bytes& item(uint32_t hid) const;

  uint8_t clientSig_;
  const FileLayout& layout_;
  uint32_t userRoot_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace mapistore::pst
