#pragma once
// The ids of named properties within one file: a named property (a property set GUID with a numeric
// id or a string name) gets the id 0x8000 + n when it is the n-th name first used. PST and MSG
// files store the mapping in the same three streams (GUIDs, entries, strings) and the same kind
// of hash buckets; each writer only puts them where its format keeps them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mapistore/property.h"

namespace mapistore {

class NamedPropertyIds {
 public:
  // The property id of `name`, assigning the next free one to a name not seen before; nullopt once
  // all 32,767 ids are taken. A name is a string name when `name` is set, else a numeric one;
  // throws StoreError(InvalidArgument) when it has neither.
  std::optional<uint16_t> idFor(const NamedProperty& name);
  size_t size() const { return entries_.size(); }

  struct Streams {
    Binary guids;    // the GUIDs other than PS_MAPI and PS_PUBLIC_STRINGS, 16 bytes each
    Binary entries;  // per name: its number or string offset, then index << 16 | GUID index << 1 | is string
    Binary strings;  // per string name: its length and UTF-16LE text, each entry 4-byte aligned
    std::vector<Binary> buckets;  // per bucket: the number or name CRC and the index word of its names
  };
  Streams streams(uint32_t bucketCount) const;

 private:
  struct Entry {
    uint16_t guidIndex;  // 1 PS_MAPI, 2 PS_PUBLIC_STRINGS, 3 + n the n-th GUID of the GUID stream
    bool isString;
    uint32_t lid;
    std::string name;  // UTF-8, for string names
  };
  using Key = std::tuple<Guid, bool, uint32_t, std::string>;

  uint16_t guidIndex(const Guid& guid);

  std::vector<Entry> entries_;
  std::map<Key, uint16_t> ids_;
  std::vector<Guid> guids_;
};

// Property type of a named property value when the caller left it unspecified.
PropType inferType(const PropValue& v);

}  // namespace mapistore
