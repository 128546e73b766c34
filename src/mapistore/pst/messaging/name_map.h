#pragma once
// The name-to-id map node of a PST file: the ids of the store's named properties (see
// mapistore/named_properties.h) as the GUID, entry and string streams and the 251 hash buckets of
// one property context.
#include <cstdint>
#include <optional>

#include "mapistore/named_properties.h"
#include "mapistore/pst/ltp/property_context.h"

namespace mapistore::pst {

class NameToIdMap {
 public:
  NameToIdMap();
  // The property id of `name`, or nullopt when the map is full.
  std::optional<uint16_t> idFor(const NamedProperty& name) { return ids_.idFor(name); }
  size_t size() const { return ids_.size(); }
  void writeTo(PropertyContextBuilder& pc) const;

 private:
  NamedPropertyIds ids_;
};

}  // namespace mapistore::pst
