#include "mapistore/pst/messaging/name_map.h"

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/messaging/schema.h"

namespace mapistore::pst {

namespace {

struct SeedName {
  const char* propertySet;  // nullptr: PS_PUBLIC_STRINGS
  uint32_t lid;             // when `name` is null
  const char* name;
};

// The names a new Outlook store starts with, in the order of their ids, as an empty store made by
// Outlook holds them. With them every stream of the map (GUIDs, entries, strings) has content from
// the start: several readers take an empty stream for a missing map and refuse the file.
constexpr const char* kAppointment = "00062002-0000-0000-c000-000000000046";    // PSETID_Appointment
constexpr const char* kInternetHeaders = "00020386-0000-0000-c000-000000000046";  // PS_INTERNET_HEADERS
constexpr const char* kCommon = "00062008-0000-0000-c000-000000000046";         // PSETID_Common
constexpr const char* kMentions = "41f28f13-83f4-4114-a584-eedb5a6b0bff";
constexpr const char* kRemote = "00062014-0000-0000-c000-000000000046";         // PSETID_Remote
constexpr const char* kTask = "00062003-0000-0000-c000-000000000046";           // PSETID_Task

constexpr SeedName kSeed[] = {
    {kAppointment, 0x8205, nullptr},
    {kAppointment, 0x8223, nullptr},
    {kAppointment, 0x8231, nullptr},
    {kAppointment, 0x8216, nullptr},
    {kAppointment, 0x820D, nullptr},
    {kAppointment, 0x820E, nullptr},
    {kAppointment, 0x8235, nullptr},
    {kAppointment, 0x8236, nullptr},
    {kAppointment, 0x8233, nullptr},
    {kInternetHeaders, 0, "content-class"},
    {nullptr, 0, "DRMLicense"},
    {kInternetHeaders, 0, "x-cr-hashedpuzzle"},
    {kInternetHeaders, 0, "x-cr-puzzleid"},
    {kCommon, 0x8580, nullptr},
    {kCommon, 0x8581, nullptr},
    {nullptr, 0, "urn:schemas-microsoft-com:office:outlook#storetypeprivate"},
    {kCommon, 0x8510, nullptr},
    {kCommon, 0x8578, nullptr},
    {kMentions, 0, "IsMentioned"},
    {nullptr, 0, "Keywords"},
    {kRemote, 0x8F05, nullptr},
    {kCommon, 0x8514, nullptr},
    {kRemote, 0x8F07, nullptr},
    {kCommon, 0x8503, nullptr},
    {kCommon, 0x85A8, nullptr},
    {kCommon, 0x8502, nullptr},
    {kTask, 0x8104, nullptr},
    {kTask, 0x8105, nullptr},
    {kTask, 0x811C, nullptr},
    {kInternetHeaders, 0, "x-ms-exchange-organization-authdomain"},
    {nullptr, 0, "DoNotForward"},
    {kCommon, 0x8570, nullptr},
    {kTask, 0x8101, nullptr},
    {kCommon, 0x85E0, nullptr},
    {kCommon, 0x8552, nullptr},
};

}  // namespace

NameToIdMap::NameToIdMap() {
  for (const SeedName& s : kSeed) {
    NamedProperty name;
    name.propertySet = s.propertySet ? Guid::fromString(s.propertySet) : psets::PS_PUBLIC_STRINGS;
    if (s.name)
      name.name = s.name;
    else
      name.lid = s.lid;
    idFor(name);
  }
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
