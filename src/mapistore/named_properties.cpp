#include "mapistore/named_properties.h"

#include "mapistore/msg/msg_encoding.h"
#include "mapistore/store_error.h"

namespace mapistore {

namespace {
constexpr uint16_t kFirstNamedId = 0x8000;
constexpr size_t kMaxNames = 0x7FFF;
}  // namespace

uint16_t NamedPropertyIds::guidIndex(const Guid& guid) {
  if (guid == psets::PS_MAPI) return 1;
  if (guid == psets::PS_PUBLIC_STRINGS) return 2;
  for (size_t i = 0; i < guids_.size(); ++i)
    if (guids_[i] == guid) return uint16_t(3 + i);
  guids_.push_back(guid);
  return uint16_t(3 + guids_.size() - 1);
}

std::optional<uint16_t> NamedPropertyIds::idFor(const NamedProperty& name) {
  const bool isString = !name.name.empty();
  if (!isString && !name.lid)
    throw StoreError(Status::InvalidArgument, "named property without a name or id in set " + name.propertySet.toString());
  Key key{name.propertySet, isString, isString ? 0u : *name.lid, isString ? name.name : std::string()};
  if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  if (entries_.size() >= kMaxNames) return std::nullopt;
  entries_.push_back({guidIndex(name.propertySet), isString, std::get<2>(key), std::get<3>(key)});
  uint16_t id = uint16_t(kFirstNamedId + entries_.size() - 1);
  ids_.emplace(std::move(key), id);
  return id;
}

NamedPropertyIds::Streams NamedPropertyIds::streams(uint32_t bucketCount) const {
  Streams out;
  out.buckets.resize(bucketCount);
  for (const Guid& g : guids_) out.guids.insert(out.guids.end(), g.bytes.begin(), g.bytes.end());
  for (size_t index = 0; index < entries_.size(); ++index) {
    const Entry& e = entries_[index];
    const uint32_t kind = (uint32_t(e.guidIndex) << 1) | (e.isString ? 1u : 0u);
    const uint32_t indexAndKind = (uint32_t(index) << 16) | kind;
    uint32_t nameKey;
    if (e.isString) {
      while (out.strings.size() % 4) out.strings.push_back(0);
      msg::Bytes text = msg::utf16le(e.name);
      msg::putU32(out.entries, uint32_t(out.strings.size()));
      msg::putU32(out.strings, uint32_t(text.size()));
      out.strings.insert(out.strings.end(), text.begin(), text.end());
      nameKey = msg::nameCrc32(text.data(), text.size());
    } else {
      msg::putU32(out.entries, e.lid);
      nameKey = e.lid;
    }
    msg::putU32(out.entries, indexAndKind);
    Binary& bucket = out.buckets[(nameKey ^ kind) % bucketCount];
    msg::putU32(bucket, nameKey);
    msg::putU32(bucket, indexAndKind);
  }
  return out;
}

PropType inferType(const PropValue& v) {
  switch (v.index()) {
    case 0: return PT_SHORT;
    case 1: return PT_LONG;
    case 2: return PT_DOUBLE;
    case 3: return PT_BOOLEAN;
    case 4: return PT_LONGLONG;
    case 5: return PT_UNICODE;
    case 6: return PT_SYSTIME;
    case 7: return PT_CLSID;
    case 8: return PT_BINARY;
    case 9: return PT_MV_LONG;
    case 10: return PT_MV_UNICODE;
    case 11: return PT_MV_BINARY;
  }
  return PT_UNSPECIFIED;
}

}  // namespace mapistore
