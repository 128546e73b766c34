#include "mapistore/pst/ltp/property_context.h"

#include <algorithm>

#include "mapistore/pst/ltp/bth.h"
#include "mapistore/pst/ltp/prop_encoding.h"
#include "mapistore/pst/ndb/format.h"

namespace mapistore::pst {

PropertyContextBuilder::Entry* PropertyContextBuilder::find(uint16_t id) {
  for (auto& e : entries_)
    if (propId(e.tag) == id) return &e;
  return nullptr;
}

bool PropertyContextBuilder::has(uint16_t id) const {
  return std::any_of(entries_.begin(), entries_.end(), [id](const Entry& e) { return propId(e.tag) == id; });
}

const Bytes* PropertyContextBuilder::value(uint16_t id) const {
  for (const auto& e : entries_)
    if (propId(e.tag) == id && e.kind == Kind::Bytes) return &e.bytes;
  return nullptr;
}

const Bytes* PropertyContextBuilder::value(PropTag tag) const {
  for (const auto& e : entries_)
    if (e.tag == tag && e.kind == Kind::Bytes) return &e.bytes;
  return nullptr;
}

void PropertyContextBuilder::add(PropTag tag, Bytes bytes) {
  if (Entry* e = find(propId(tag))) {
    *e = {tag, Kind::Bytes, std::move(bytes)};
    return;
  }
  entries_.push_back({tag, Kind::Bytes, std::move(bytes)});
}

void PropertyContextBuilder::addSubnode(PropTag tag, uint32_t nid, uint32_t size) {
  Entry entry{tag, Kind::Subnode, {}, nid, size};
  if (Entry* e = find(propId(tag)))
    *e = entry;
  else
    entries_.push_back(entry);
}

void PropertyContextBuilder::addObject(PropTag tag, uint32_t nid, uint32_t size) {
  Entry entry{tag, Kind::Object, {}, nid, size};
  if (Entry* e = find(propId(tag)))
    *e = entry;
  else
    entries_.push_back(entry);
}

void PropertyContextBuilder::remove(uint16_t id) {
  std::erase_if(entries_, [id](const Entry& e) { return propId(e.tag) == id; });
}

void PropertyContextBuilder::setInt32(PropTag tag, int32_t value) {
  Bytes b(4);
  put32(b.data(), uint32_t(value));
  add(tag, std::move(b));
}

uint64_t PropertyContextBuilder::valueBytes() const {
  uint64_t n = 0;
  for (const auto& e : entries_) n += e.kind == Kind::Bytes ? e.bytes.size() : e.size;
  return n;
}

void PropertyContextBuilder::spillLarge(const SpillFn& spill, const FileLayout& layout) {
  auto move = [&](Entry& e) {
    uint32_t size = uint32_t(e.bytes.size());
    uint32_t nid = spill(e.bytes);
    e = {e.tag, Kind::Subnode, {}, nid, size};
  };
  for (Entry& e : entries_)
    if (e.kind == Kind::Bytes && e.bytes.size() > kMaxHeapAllocation) move(e);
  // Largest values first until the heap's estimated size fits, then confirmed by a trial layout.
  auto heapBytes = [&] {
    uint64_t n = 64 + 8 * entries_.size();
    for (const Entry& e : entries_) n += (e.kind == Kind::Bytes && e.bytes.size() > 4 ? e.bytes.size() : 0) + 2;
    return n;
  };
  std::vector<Entry*> movable;
  for (Entry& e : entries_)
    if (e.kind == Kind::Bytes && fixedSize(propType(e.tag)) == 0 && !e.bytes.empty()) movable.push_back(&e);
  std::stable_sort(movable.begin(), movable.end(),
                   [](const Entry* a, const Entry* b) { return a->bytes.size() > b->bytes.size(); });
  const uint64_t budget = kMaxPcHeapBlocks * (layout.maxBlockData - 128);
  size_t next = 0;
  while (next < movable.size() && heapBytes() > budget) move(*movable[next++]);
  auto noSpill = [](const Bytes&) -> uint32_t { return 0; };
  while (next < movable.size() && build(noSpill, layout).blockCount() > kMaxPcHeapBlocks) move(*movable[next++]);
}

HeapBuilder PropertyContextBuilder::build(const SpillFn& spill, const FileLayout& layout) const {
  HeapBuilder heap(kClientPC, layout);
  BthWriter bth(heap, 2, 6);
  heap.setUserRoot(bth.allocateHeader());
  bth.allocateRecords(entries_.size());

  struct Record {
    uint16_t id;
    uint16_t type;
    uint32_t value;
  };
  std::vector<Record> records;
  for (const Entry& e : entries_) {
    PropType type = propType(e.tag);
    uint32_t v = 0;
    if (e.kind == Kind::Subnode) {
      v = e.nid;
    } else if (e.kind == Kind::Object) {
      Bytes rec(8);
      put32(rec.data(), e.nid);
      put32(rec.data() + 4, e.size);
      v = heap.allocate(rec);
    } else {
      uint32_t fixed = fixedSize(type);
      if (fixed != 0 && fixed <= 4) {
        uint8_t inline4[4] = {};
        std::copy_n(e.bytes.begin(), std::min<size_t>(e.bytes.size(), 4), inline4);
        v = get32(inline4);
      } else if (e.bytes.empty()) {
        v = 0;  // an empty variable-size value needs no allocation
      } else if (e.bytes.size() <= kMaxHeapAllocation) {
        v = heap.allocate(e.bytes);
      } else {
        v = spill(e.bytes);
      }
    }
    records.push_back({propId(e.tag), uint16_t(type), v});
  }
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t key[2], data[6];
    put16(key, records[i].id);
    put16(data, records[i].type);
    put32(data + 2, records[i].value);
    bth.setRecord(i, key, data);
  }
  bth.finish();
  return heap;
}

}  // namespace mapistore::pst
