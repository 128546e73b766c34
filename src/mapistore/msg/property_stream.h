#pragma once
// The property stream of one MSG object ("__properties_version1.0") and the value streams beside
// it ("__substg1.0_TTTTTTTT"): fixed-size values sit in the 16-byte entries, strings, binaries,
// GUIDs and multi-valued properties get streams of their own.
#include <cstdint>
#include <string>

#include "mapistore/msg/compound_file.h"
#include "mapistore/property.h"

namespace mapistore::msg {

// Which header the property stream starts with.
enum class PropertyStreamKind {
  TopLevelMessage,  // 32 bytes: reserved, next recipient id, next attachment id, counts, reserved
  EmbeddedMessage,  // 24 bytes: the same without the trailing reserved field
  SubObject,        // 8 reserved bytes: recipient and attachment storages
};

// "__substg1.0_" and the tag in upper-case hex.
std::string valueStreamName(PropTag tag);

// The type a value naturally has when its tag does not say (PT_UNSPECIFIED).
PropType naturalType(const PropValue& value);

// The type written for a property: ANSI string types become their Unicode counterparts (the file
// declares Unicode strings), PT_UNSPECIFIED becomes the value's natural type.
PropType storedType(PropType declared, const PropValue& value);

class PropertyStreamWriter {
 public:
  explicit PropertyStreamWriter(CfbStorage& storage) : storage_(storage) {}

  // Records the property; values that are not of a fixed size are written to their streams now.
  // `tag` carries the type to write (see storedType). Throws StoreError(InvalidArgument) when the
  // value does not fit the type.
  void add(PropTag tag, const PropValue& value);
  // Records a binary property whose value stream the caller has written (attachment data).
  void addWrittenBinary(PropTag tag, uint64_t size);
  // Records the entry of an object held in a storage of its own (an embedded message).
  void addObject(PropTag tag);

  // Writes the property stream itself.
  void finish(PropertyStreamKind kind, uint32_t recipientCount = 0, uint32_t attachmentCount = 0);

  size_t count() const { return entries_.size() / 16; }

 private:
  void addEntry(PropTag tag, uint32_t flags, uint64_t value);
  void addEntry(PropTag tag, uint32_t flags, uint32_t size, uint32_t reserved);

  CfbStorage& storage_;
  Bytes entries_;
};

}  // namespace mapistore::msg
