#pragma once
// The named-property mapping of an MSG file ("__nameid_version1.0"): the ids of the named
// properties of the message, its recipients, attachments and embedded messages (see
// mapistore/named_properties.h) written as the GUID, entry and string streams and the hash streams
// 0x1000 + bucket of that storage.
#include <cstdint>

#include "mapistore/msg/compound_file.h"
#include "mapistore/named_properties.h"

namespace mapistore::msg {

class NamedPropertyMap {
 public:
  // The property id of a name, assigning the next free one for a name not seen before.
  // Throws StoreError(InvalidArgument) for a name with neither a string nor a numeric id, and
  // StoreError(NotSupported) past the 32,767 ids the file can hold.
  uint16_t idFor(const NamedProperty& name);

  // Writes the streams of the mapping into `storage` (the "__nameid_version1.0" storage).
  void write(CfbStorage& storage) const;

  size_t size() const { return ids_.size(); }

 private:
  NamedPropertyIds ids_;
};

}  // namespace mapistore::msg
