#pragma once
// The name-to-id map: named properties (a property set GUID with a number or a name) get ids from
// 0x8000 up in the order they are first used; the map node stores the GUID, entry and string
// streams and the 251 hash buckets.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mapistore/property.h"
#include "mapistore/pst/ltp/property_context.h"

namespace mapistore::pst {

class NameToIdMap {
 public:
  NameToIdMap();
  // The property id of `name`, or nullopt when the map is full.
  std::optional<uint16_t> idFor(const NamedProperty& name);
  size_t size() const { return names_.size(); }
  void writeTo(PropertyContextBuilder& pc) const;

 private:
  using Key = std::tuple<Guid, bool, uint32_t, std::string>;  // guid, is string, number, name
  uint16_t guidIndex(const Guid& g);

  struct Entry {
    uint16_t guidIndex;  // 1 PS_MAPI, 2 PS_PUBLIC_STRINGS, 3 + n the n-th GUID of the stream
    bool isString;
    uint32_t number;
    std::string name;
  };
  std::vector<Guid> guids_;
  std::vector<Entry> names_;
  std::map<Key, uint16_t> index_;
};

// Property type of a named property value when the caller left it unspecified.
PropType inferType(const PropValue& v);

}  // namespace mapistore::pst
