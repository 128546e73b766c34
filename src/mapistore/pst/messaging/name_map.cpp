#include "mapistore/pst/messaging/name_map.h"

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/messaging/schema.h"

namespace mapistore::pst {

namespace {
const Guid kPsetidCommon = Guid::fromString("00062008-0000-0000-c000-000000000046");
}  // namespace

NameToIdMap::NameToIdMap() {
  // Readers refuse a map without entries; these two are on nearly every item Outlook writes.
  idFor({kPsetidCommon, 0x8552, "", PT_LONG});     // PidLidCurrentVersion
  idFor({kPsetidCommon, 0x8554, "", PT_UNICODE});  // PidLidCurrentVersionName
}

void NameToIdMap::writeTo(PropertyContextBuilder& pc) const {
  NamedPropertyIds::Streams s = ids_.streams(schema::kNameidBuckets);
  while (s.strings.size() % 4) s.strings.push_back(0);  // the last string entry is padded too
  Bytes count(4);
  put32(count.data(), schema::kNameidBuckets);
  pc.add(schema::kNameidBucketCount, count);
  pc.add(schema::kNameidStreamGuid, s.guids);
  pc.add(schema::kNameidStreamEntry, s.entries);
  pc.add(schema::kNameidStreamString, s.strings);
  for (uint32_t b = 0; b < schema::kNameidBuckets; ++b)
    if (!s.buckets[b].empty()) pc.add(makeTag(uint16_t(schema::kNameidBucketBase + b), PT_BINARY), s.buckets[b]);
}

}  // namespace mapistore::pst
