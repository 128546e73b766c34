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

size_t headerSize(size_t i) {
  if (i == 0) return 12;                        // HNHDR
  if (i >= 8 && (i - 8) % 128 == 0) return 66;  // HNBITMAPHDR
  return 2;                                     // HNPAGEHDR
}

bool isBitmapBlock(size_t i) { return headerSize(i) == 66; }

// Bytes the block takes with `extraItems` more allocations of `extraBytes` in all: header,
// allocations, alignment byte, page map (cAlloc, cFree and cAlloc + 1 offsets).
size_t footprint(const HeapBlock& b, size_t extraItems, size_t extraBytes) {
  size_t end = b.used + extraBytes;
  end += end & 1;
  return end + 4 + 2 * (b.items.size() + extraItems + 1);
}

bool fits(const HeapBlock& b, size_t size, const FileLayout& layout) {
  return b.items.size() < kMaxItemsPerBlock && footprint(b, 1, size) <= layout.maxBlockData;
}

uint8_t fillOf(const HeapBlock& b, const FileLayout& layout) { return fillLevel(layout.maxBlockData - footprint(b, 0, 0)); }

// Block `i` as stored; `fill(k)` gives the fill level of block k (0 past the last block).
template <typename Fill>
Bytes serialize(size_t i, const HeapBlock& b, uint8_t clientSig, uint32_t userRoot, const Fill& fill, bool pad,
                const FileLayout& layout) {
  Bytes d;
  d.reserve(pad ? layout.maxBlockData : footprint(b, 0, 0));
  ByteWriter w(d);
  size_t allocEnd = b.used;
  size_t pageMap = allocEnd + (allocEnd & 1);
  w.u16(uint16_t(pageMap));
  if (i == 0) {
    uint32_t levels = 0;
    for (size_t k = 0; k < 8; ++k) levels |= uint32_t(fill(k)) << (4 * k);
    w.u8(0xEC).u8(clientSig).u32(userRoot).u32(levels);
  } else if (isBitmapBlock(i)) {
    uint8_t levels[64] = {};
    for (size_t k = 0; k < 128; ++k) levels[k / 2] |= uint8_t(fill(i + k) << (4 * (k % 2)));
    w.bytes(levels, sizeof levels);
  }
  std::vector<uint16_t> offsets;
  offsets.reserve(b.items.size() + 1);
  for (const Bytes& item : b.items) {
    offsets.push_back(uint16_t(d.size()));
    w.bytes(item);
  }
  offsets.push_back(uint16_t(d.size()));
  if (d.size() & 1) w.u8(0);
  w.u16(uint16_t(b.items.size())).u16(0);
  for (uint16_t o : offsets) w.u16(o);
  if (pad) d.resize(layout.maxBlockData, 0);
  return d;
}

}  // namespace

HeapBuilder::HeapBuilder(uint8_t clientSig, const FileLayout& layout) : clientSig_(clientSig), layout_(layout) {
  blocks_.push_back({{}, headerSize(0)});
}

uint32_t HeapBuilder::allocate(size_t size) {
  if (size > kMaxHeapAllocation) throw StoreError(Status::Fail, "heap allocation larger than 3580 bytes");
  HeapBlock* b = &blocks_.back();
  if (!fits(*b, size, layout_)) {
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
  for (size_t i = 0; i < blocks_.size(); ++i) fill[i] = fillOf(blocks_[i], layout_);
  auto fillAt = [&](size_t k) -> uint8_t { return k < fill.size() ? fill[k] : 0; };
  for (size_t i = 0; i < blocks_.size(); ++i)
    out.push_back(serialize(i, blocks_[i], clientSig_, userRoot_, fillAt, i + 1 < blocks_.size(), layout_));
  return out;
}

uint64_t HeapBuilder::byteSize() const {
  uint64_t total = uint64_t(layout_.maxBlockData) * (blocks_.size() - 1);
  return total + footprint(blocks_.back(), 0, 0);
}

HeapStreamWriter::HeapStreamWriter(uint8_t clientSig, BlockWriter& blocks)
    : clientSig_(clientSig), blocks_(blocks), layout_(blocks.layout()) {
  first_.used = headerSize(0);
  bids_.push_back(0);
}

HeapBlock* HeapStreamWriter::held(uint32_t blockIndex) {
  if (blockIndex == 0) return &first_;
  if (blockIndex + 1 == bids_.size()) return &open_;
  if (bitmapIndex_ != 0 && blockIndex == bitmapIndex_) return &bitmap_;
  return nullptr;
}

uint32_t HeapStreamWriter::allocate(size_t size) {
  if (finished_) throw StoreError(Status::Fail, "allocation in a completed heap");
  if (size > kMaxHeapAllocation) throw StoreError(Status::Fail, "heap allocation larger than 3580 bytes");
  HeapBlock* b = bids_.size() == 1 ? &first_ : &open_;
  if (!fits(*b, size, layout_)) {
    if (bids_.size() >= layout_.maxHeapBlocks())
      throw StoreError(Status::NotSupported, "heap larger than " + std::to_string(layout_.maxHeapBlocks()) + " blocks");
    closeOpenBlock();
    bids_.push_back(0);
    open_ = HeapBlock{{}, headerSize(bids_.size() - 1)};
    b = &open_;
  }
  b->items.emplace_back(size, 0);
  b->used += size;
  return layout_.makeHid(uint32_t(bids_.size() - 1), uint32_t(b->items.size()));
}

uint32_t HeapStreamWriter::allocate(const uint8_t* data, size_t size) {
  uint32_t hid = allocate(size);
  if (size) std::memcpy(at(hid), data, size);
  return hid;
}

uint8_t* HeapStreamWriter::at(uint32_t hid) {
  HeapBlock* b = held(layout_.hidBlock(hid));
  if (!b) throw StoreError(Status::Fail, "heap allocation already written");
  return b->items.at(layout_.hidIndex(hid) - 1).data();
}

// The open block is full: its fill level is final. It is written at once unless its header still
// waits for levels of blocks to come (block 0, a bitmap block); a held bitmap block is written
// once the last block of its group is closed.
void HeapStreamWriter::closeOpenBlock() {
  size_t index = bids_.size() - 1;
  const HeapBlock& b = index == 0 ? first_ : open_;
  fill_.push_back(fillOf(b, layout_));
  if (index != 0) {
    if (isBitmapBlock(index)) {
      bitmap_ = std::move(open_);
      bitmapIndex_ = index;
    } else {
      write(index, open_, false);
    }
  }
  if (bitmapIndex_ != 0 && index == bitmapIndex_ + 127) {
    write(bitmapIndex_, bitmap_, false);
    bitmap_ = HeapBlock{};
    bitmapIndex_ = 0;
  }
}

void HeapStreamWriter::write(size_t index, const HeapBlock& b, bool last) {
  auto fill = [&](size_t k) -> uint8_t { return k < fill_.size() ? fill_[k] : 0; };
  Bytes d = serialize(index, b, clientSig_, userRoot_, fill, !last, layout_);
  bids_[index] = blocks_.writeDataBlock(d.data(), uint32_t(d.size()));
}

namespace {

void putBlock(Bytes& out, const HeapBlock& b) {
  ByteWriter w(out);
  w.u32(uint32_t(b.items.size())).u32(uint32_t(b.used));
  for (const Bytes& item : b.items) w.u32(uint32_t(item.size())).bytes(item);
}

HeapBlock takeBlock(const uint8_t*& in) {
  HeapBlock b;
  uint32_t count = get32(in);
  b.used = get32(in + 4);
  in += 8;
  b.items.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = get32(in);
    b.items.emplace_back(in + 4, in + 4 + size);
    in += 4 + size;
  }
  return b;
}

}  // namespace

void HeapStreamWriter::releaseHeld(Bytes& out) {
  putBlock(out, first_);
  putBlock(out, open_);
  putBlock(out, bitmap_);
  first_ = open_ = bitmap_ = HeapBlock{};
}

void HeapStreamWriter::restoreHeld(const uint8_t*& in) {
  first_ = takeBlock(in);
  open_ = takeBlock(in);
  bitmap_ = takeBlock(in);
}

DataTree HeapStreamWriter::finish() {
  if (finished_) throw StoreError(Status::Fail, "heap already completed");
  size_t last = bids_.size() - 1;
  const HeapBlock& lastBlock = last == 0 ? first_ : open_;
  fill_.push_back(fillOf(lastBlock, layout_));
  uint32_t lastSize = uint32_t(footprint(lastBlock, 0, 0));
  if (last != 0) write(last, open_, true);
  if (bitmapIndex_ != 0) write(bitmapIndex_, bitmap_, false);
  write(0, first_, last == 0);
  finished_ = true;
  open_ = bitmap_ = first_ = HeapBlock{};
  uint64_t total = uint64_t(layout_.maxBlockData) * last + lastSize;
  return linkDataBlocks(blocks_, bids_, total);
}

}  // namespace mapistore::pst
