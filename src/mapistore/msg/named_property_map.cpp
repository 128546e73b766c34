#include "mapistore/msg/named_property_map.h"

#include <cstdio>

#include "mapistore/store_error.h"

namespace mapistore::msg {

namespace {

constexpr uint32_t kBuckets = 0x1F;

std::string streamName(uint16_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "__substg1.0_%04X0102", id);
  return buf;
}

}  // namespace

uint16_t NamedPropertyMap::idFor(const NamedProperty& name) {
  std::optional<uint16_t> id = ids_.idFor(name);
  if (!id) throw StoreError(Status::NotSupported, "too many named properties for an MSG file");
  return *id;
}

void NamedPropertyMap::write(CfbStorage& storage) const {
  const NamedPropertyIds::Streams s = ids_.streams(kBuckets);
  storage.writeStream("__substg1.0_00020102", s.guids);
  storage.writeStream("__substg1.0_00030102", s.entries);
  storage.writeStream("__substg1.0_00040102", s.strings);
  for (uint32_t b = 0; b < kBuckets; ++b)
    if (!s.buckets[b].empty()) storage.writeStream(streamName(uint16_t(0x1000 + b)), s.buckets[b]);
}

}  // namespace mapistore::msg
