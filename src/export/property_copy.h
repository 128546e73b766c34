#pragma once
// Copying the property sets a record carries (the message, its recipient rows, its attachments, as
// the mailbox stores them) onto the objects the store component writes. Everything is copied but
// what belongs to the store the message came from; the writers compute that afresh for the new
// store. The table of what is left out is below, beside the copy, and the property-diff test over
// the fixtures holds the writers to it.
#include <cstdint>
#include <optional>
#include <span>

#include "mailbox/property_set.h"
#include "mapistore/property.h"

namespace mailvert {

// The kind of object a property set belongs to.
enum class CopiedObject { Message, Recipient, Attachment };

// One property the copy leaves out: its id, the objects it is left out of, and why.
struct NotCopied {
  std::uint16_t id;
  bool message;
  bool recipient;
  bool attachment;
  const char* why;
};

// What the copy leaves out (the writers compute these for the new store).
std::span<const NotCopied> NotCopiedProperties();
bool IsNotCopied(std::uint16_t id, CopiedObject object);

// Copies every entry of `from` into `to` but those NotCopiedProperties() names for `object`.
// Named properties keep their key (property set and name or number); the writer gives them ids in
// its own name-to-id map. 8-bit strings are decoded from `codePage` (the message's code page) and
// copied as Unicode strings, which is how both writers store text. A value the store component
// cannot hold (a type it has no value for) is left out; `skipped` counts those when given.
void CopyPropertySet(const PropertySet& from, mapistore::PropertyBag& to, CopiedObject object, int codePage,
                     int* skipped = nullptr);

// The code page of a message's 8-bit strings: its PR_MESSAGE_CODEPAGE, else PR_INTERNET_CPID, else
// Windows-1252.
int StringCodePage(const PropertySet& message);

// The value of one stored entry as the store component holds it; nullopt for a type it has no
// value for. Exposed for the tests.
std::optional<mapistore::PropValue> StoredValue(const PropertyEntry& entry, int codePage);

}  // namespace mailvert
