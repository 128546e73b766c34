#include "mapistore/pst/ltp/heap.h"

#include <cstring>

#include "mapistore/pst/ndb/format.h"
#include "mapistore/store_error.h"

namespace mapistore::pst {

namespace {

constexpr size_t kMaxItemsPerBlock = 2047;  // hidIndex has 11 bits

uint8_t fillLevel(size_t freeBytes) {
  static const size_t least[15] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
  for (uint8_t level = 0; level < 15; ++level)
    if (freeBytes >= least[level]) return level;
  return 15;
}

}  // namespace

HeapBuilder::HeapBuilder(uint8_t clientSig, const FileLayout& layout) : clientSig_(clientSig), layout_(layout) {
  blocks_.push_back({{}, headerSize(0)});
}

size_t HeapBuilder::headerSize(size_t i) {
  if (i == 0) return 12;                   // HNHDR
  if (i >= 8 && (i - 8) % 128 == 0) return 66;  // HNBITMAPHDR
  return 2;                                // HNPAGEHDR
}

// Bytes the block takes with `extraItems` more allocations of `extraBytes` in all: header,
// allocations, alignment byte, page map (cAlloc, cFree and cAlloc + 1 offsets).
size_t HeapBuilder::footprint(const Block& b, size_t extraItems, size_t extraBytes) {
  size_t end = b.used + extraBytes;
  end += end & 1;
  return end + 4 + 2 * (b.items.size() + extraItems + 1);
}

uint32_t HeapBuilder::allocate(size_t size) {
  if (size > kMaxHeapAllocation) throw StoreError(Status::Fail, "heap allocation larger than 3580 bytes");
  Block* b = &blocks_.back();
  if (b->items.size() >= kMaxItemsPerBlock || footprint(*b, 1, size) > layout_.maxBlockData) {
    if (blocks_.size() >= layout_.maxHeapBlocks())
      throw StoreError(Status::NotSupported, "heap larger than " + std::to_string(layout_.maxHeapBlocks()) + " blocks");
    blocks_.push_back({{}, headerSize(blocks_.size())});
    b = &blocks_.back();
  }
  b->items.emplace_back(size, 0);
  b->used += size;
  uint32_t blockIndex = uint32_t(blocks_.size() - 1);
  uint32_t itemIndex = uint32_t(b->items.size());  // 1-based
  return layout_.makeHid(blockIndex, itemIndex);
}

uint32_t HeapBuilder::allocate(const Bytes& data) {
  uint32_t hid = allocate(data.size());
  if (!data.empty()) std::memcpy(at(hid), data.data(), data.size());
  return hid;
}

const Bytes& HeapBuilder::item(uint32_t hid) const {
  return blocks_.at(layout_.hidBlock(hid)).items.at(layout_.hidIndex(hid) - 1);
}

uint8_t* HeapBuilder::at(uint32_t hid) { return const_cast<Bytes&>(item(hid)).data(); }

size_t HeapBuilder::sizeOf(uint32_t hid) const { return item(hid).size(); }

std::vector<Bytes> HeapBuilder::build() const {
  std::vector<Bytes> out;
  std::vector<uint8_t> fill(blocks_.size());
  for (size_t i = 0; i < blocks_.size(); ++i) fill[i] = fillLevel(layout_.maxBlockData - footprint(blocks_[i], 0, 0));

  for (size_t i = 0; i < blocks_.size(); ++i) {
    const Block& b = blocks_[i];
    Bytes d;
    ByteWriter w(d);
    size_t hdr = headerSize(i);
    size_t allocEnd = b.used;
    size_t pageMap = allocEnd + (allocEnd & 1);
    w.u16(uint16_t(pageMap));
    if (i == 0) {
      uint32_t levels = 0;
      for (size_t k = 0; k < 8 && k < blocks_.size(); ++k) levels |= uint32_t(fill[k]) << (4 * k);
      w.u8(0xEC).u8(clientSig_).u32(userRoot_).u32(levels);
    } else if (hdr == 66) {
      uint8_t levels[64] = {};
      for (size_t k = 0; k < 128 && i + k < blocks_.size(); ++k) levels[k / 2] |= uint8_t(fill[i + k] << (4 * (k % 2)));
      w.bytes(levels, sizeof levels);
    }
    std::vector<uint16_t> offsets;
    for (const Bytes& item : b.items) {
      offsets.push_back(uint16_t(d.size()));
      w.bytes(item);
    }
    offsets.push_back(uint16_t(d.size()));
    if (d.size() & 1) w.u8(0);
    w.u16(uint16_t(b.items.size())).u16(0);
    for (uint16_t o : offsets) w.u16(o);
    if (i + 1 < blocks_.size()) d.resize(layout_.maxBlockData, 0);
    out.push_back(std::move(d));
  }
  return out;
}

uint64_t HeapBuilder::byteSize() const {
  uint64_t total = uint64_t(layout_.maxBlockData) * (blocks_.size() - 1);
  return total + footprint(blocks_.back(), 0, 0);
}

}  // namespace mapistore::pst
