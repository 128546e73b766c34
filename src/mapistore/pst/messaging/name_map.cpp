#include "mapistore/pst/messaging/name_map.h"

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/crc.h"
#include "mapistore/pst/messaging/schema.h"

namespace mapistore::pst {

namespace {
constexpr size_t kMaxNamedProperties = 0x7FFF;
const Guid kPsetidCommon = Guid::fromString("00062008-0000-0000-c000-000000000046");
}  // namespace

NameToIdMap::NameToIdMap() {
  // Readers refuse a map without entries; these two are on nearly every item Outlook writes.
  idFor({kPsetidCommon, 0x8552, "", PT_LONG});     // PidLidCurrentVersion
  idFor({kPsetidCommon, 0x8554, "", PT_UNICODE});  // PidLidCurrentVersionName
}

uint16_t NameToIdMap::guidIndex(const Guid& g) {
  if (g == psets::PS_MAPI) return 1;
  if (g == psets::PS_PUBLIC_STRINGS) return 2;
  for (size_t i = 0; i < guids_.size(); ++i)
    if (guids_[i] == g) return uint16_t(3 + i);
  guids_.push_back(g);
  return uint16_t(3 + guids_.size() - 1);
}

std::optional<uint16_t> NameToIdMap::idFor(const NamedProperty& name) {
  bool isString = !name.lid.has_value();
  Key key{name.propertySet, isString, isString ? 0 : *name.lid, isString ? name.name : std::string()};
  auto it = index_.find(key);
  if (it != index_.end()) return it->second;
  if (names_.size() >= kMaxNamedProperties) return std::nullopt;
  uint16_t id = uint16_t(0x8000 + names_.size());
  names_.push_back({guidIndex(name.propertySet), isString, std::get<2>(key), std::get<3>(key)});
  index_.emplace(key, id);
  return id;
}

void NameToIdMap::writeTo(PropertyContextBuilder& pc) const {
  Bytes guidStream, entryStream, stringStream;
  std::vector<Bytes> buckets(schema::kNameidBuckets);
  for (const Guid& g : guids_) guidStream.insert(guidStream.end(), g.bytes.begin(), g.bytes.end());
  for (size_t i = 0; i < names_.size(); ++i) {
    const Entry& e = names_[i];
    uint32_t entryId = e.number;
    uint32_t hashId = e.number;
    if (e.isString) {
      Bytes chars = utf16le(e.name);
      entryId = uint32_t(stringStream.size());
      ByteWriter s(stringStream);
      s.u32(uint32_t(chars.size())).bytes(chars);
      while (stringStream.size() % 4) stringStream.push_back(0);
      hashId = computeCrc(chars.data(), chars.size());
    }
    uint16_t kind = uint16_t((e.guidIndex << 1) | (e.isString ? 1 : 0));
    ByteWriter(entryStream).u32(entryId).u16(kind).u16(uint16_t(i));
    uint32_t bucket = (hashId ^ kind) % schema::kNameidBuckets;
    ByteWriter(buckets[bucket]).u32(hashId).u16(kind).u16(uint16_t(i));
  }
  Bytes count(4);
  put32(count.data(), schema::kNameidBuckets);
  pc.add(schema::kNameidBucketCount, count);
  pc.add(schema::kNameidStreamGuid, guidStream);
  pc.add(schema::kNameidStreamEntry, entryStream);
  pc.add(schema::kNameidStreamString, stringStream);
  for (uint32_t b = 0; b < schema::kNameidBuckets; ++b)
    if (!buckets[b].empty()) pc.add(makeTag(uint16_t(schema::kNameidBucketBase + b), PT_BINARY), buckets[b]);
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

}  // namespace mapistore::pst
