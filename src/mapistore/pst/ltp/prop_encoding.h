#pragma once
// Property values in their stored form: fixed-size types in little-endian, strings in UTF-16LE,
// multi-valued properties in the layouts of the property and table contexts.
#include <optional>

#include "mapistore/property.h"
#include "mapistore/pst/bytes.h"

namespace mapistore::pst {

struct StoredValue {
  PropTag tag = 0;  // the stored type: 8-bit strings are stored as Unicode
  Bytes bytes;
};

// nullopt when the value's alternative cannot be stored with the tag's type.
std::optional<StoredValue> encodeValue(PropTag tag, const PropValue& value);

// Size of a fixed-size type (1 to 16 bytes), 0 for variable-size types.
uint32_t fixedSize(PropType type);
// Width of a table cell of this type: the value itself up to 8 bytes, else a 4-byte HNID.
uint32_t cellWidth(PropType type);

}  // namespace mapistore::pst
