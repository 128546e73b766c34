#include "mapistore/msg/named_property_map.h"

#include <array>
#include <cstdio>

#include "mapistore/msg/msg_encoding.h"
#include "mapistore/store_error.h"

namespace mapistore::msg {

namespace {

constexpr uint16_t kFirstNamedId = 0x8000;
constexpr size_t kMaxNames = 0x7FFF;
constexpr uint32_t kBuckets = 0x1F;

std::string streamName(uint16_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "__substg1.0_%04X0102", id);
  return buf;
}

}  // namespace

uint16_t NamedPropertyMap::guidIndex(const Guid& guid) {
  if (guid == psets::PS_MAPI) return 1;
  if (guid == psets::PS_PUBLIC_STRINGS) return 2;
  for (size_t i = 0; i < guids_.size(); ++i)
    if (guids_[i] == guid) return uint16_t(3 + i);
  guids_.push_back(guid);
  return uint16_t(3 + guids_.size() - 1);
}

uint16_t NamedPropertyMap::idFor(const NamedProperty& name) {
  const bool isString = !name.name.empty();
  if (!isString && !name.lid)
    throw StoreError(Status::InvalidArgument, "named property without a name or id in set " + name.propertySet.toString());
  Key key{name.propertySet, isString, isString ? 0u : *name.lid, isString ? name.name : std::string()};
  if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  if (entries_.size() >= kMaxNames)
    throw StoreError(Status::NotSupported, "too many named properties for an MSG file");
  Entry e{guidIndex(name.propertySet), isString, std::get<2>(key), std::get<3>(key)};
  entries_.push_back(e);
  uint16_t id = uint16_t(kFirstNamedId + entries_.size() - 1);
  ids_.emplace(std::move(key), id);
  return id;
}

void NamedPropertyMap::write(CfbStorage& storage) const {
  Bytes guidStream;
  for (const Guid& g : guids_) guidStream.insert(guidStream.end(), g.bytes.begin(), g.bytes.end());

  Bytes entryStream;
  Bytes stringStream;
  std::array<Bytes, kBuckets> buckets;
  for (size_t index = 0; index < entries_.size(); ++index) {
    const Entry& e = entries_[index];
    // Property index in the high 16 bits, GUID index in bits 1-15, kind (1 = string) in bit 0.
    const uint32_t indexAndKind = (uint32_t(index) << 16) | (uint32_t(e.guidIndex) << 1) | (e.isString ? 1u : 0u);
    uint32_t nameKey;
    if (e.isString) {
      // Each string entry starts on a 4-byte boundary: a length, then the UTF-16LE name.
      while (stringStream.size() % 4) stringStream.push_back(0);
      Bytes text = utf16le(e.name);
      putU32(entryStream, uint32_t(stringStream.size()));
      putU32(stringStream, uint32_t(text.size()));
      stringStream.insert(stringStream.end(), text.begin(), text.end());
      nameKey = nameCrc32(text.data(), text.size());
    } else {
      putU32(entryStream, e.lid);
      nameKey = e.lid;
    }
    putU32(entryStream, indexAndKind);

    const uint32_t bucket = (nameKey ^ ((uint32_t(e.guidIndex) << 1) | (e.isString ? 1u : 0u))) % kBuckets;
    putU32(buckets[bucket], nameKey);
    putU32(buckets[bucket], indexAndKind);
  }

  storage.writeStream("__substg1.0_00020102", guidStream);
  storage.writeStream("__substg1.0_00030102", entryStream);
  storage.writeStream("__substg1.0_00040102", stringStream);
  for (uint32_t b = 0; b < kBuckets; ++b)
    if (!buckets[b].empty()) storage.writeStream(streamName(uint16_t(0x1000 + b)), buckets[b]);
}

}  // namespace mapistore::msg
