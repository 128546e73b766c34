#pragma once
// The named-property mapping of an MSG file ("__nameid_version1.0"): named properties of the
// message, its recipients, attachments and embedded messages get the ids 0x8000 and up, in the
// order they are first met; the storage maps ids to names (GUID, entry and string streams) and
// names to ids (the hash streams 0x1000 + bucket).
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mapistore/msg/compound_file.h"
#include "mapistore/property.h"

namespace mapistore::msg {

class NamedPropertyMap {
 public:
  // The property id of a name, assigning the next free one for a name not seen before.
  // Throws StoreError(InvalidArgument) for a name with neither a string nor a numeric id, and
  // StoreError(NotSupported) past the 32,767 ids the file can hold.
  uint16_t idFor(const NamedProperty& name);

  // Writes the streams of the mapping into `storage` (the "__nameid_version1.0" storage).
  void write(CfbStorage& storage) const;

  size_t size() const { return entries_.size(); }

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

}  // namespace mapistore::msg
