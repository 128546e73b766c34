#pragma once
// The complete property set of one source object (a message, one recipient row, one attachment)
// as the mailbox stores it: every entry with its type and its value bytes exactly as read. A named
// property is held by its key (property set GUID with a name or a numeric id), never by the id the
// source store happened to give it, so a writer maps it into its own name-to-id map.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace mailvert {

// The key of a named property: the property set GUID (16 bytes as stored) and either a numeric id
// (a "long id") or a name.
struct NamedPropertyKey {
  QByteArray guid;            // 16 bytes, little-endian fields as stored
  bool isString = false;
  std::uint32_t id = 0;       // the numeric id when !isString
  QString name;               // the name when isString

  bool operator==(const NamedPropertyKey& other) const {
    return guid == other.guid && isString == other.isString && (isString ? name == other.name : id == other.id);
  }
};

struct PropertyEntry {
  // The property id (upper half of the tag) for an ordinary property; 0 for a named one.
  std::uint16_t id = 0;
  std::uint16_t type = 0;     // the property type as stored (0x001F, 0x0102, 0x101F, ...)
  std::optional<NamedPropertyKey> named;
  // The value bytes as stored: fixed-size values little-endian, strings without a terminator
  // (UTF-16LE for 0x001F, the store's code page for 0x001E), multi-valued values in the store's
  // counted layout.
  QByteArray value;

  bool isNamed() const { return named.has_value(); }
  // The tag of an ordinary property; 0 for a named one.
  std::uint32_t tag() const { return isNamed() ? 0 : (std::uint32_t{id} << 16) | type; }
};

class PropertySet {
 public:
  QList<PropertyEntry> entries;

  bool isEmpty() const { return entries.isEmpty(); }
  qsizetype size() const { return entries.size(); }

  // The ordinary property `id`, of `type` when `type` is not 0.
  const PropertyEntry* find(std::uint16_t id, std::uint16_t type = 0) const;
  // The named property with this key, of `type` when `type` is not 0.
  const PropertyEntry* findNamed(const NamedPropertyKey& key, std::uint16_t type = 0) const;
  const PropertyEntry* findNamed(const QByteArray& guid, std::uint32_t id, std::uint16_t type = 0) const;
  const PropertyEntry* findNamed(const QByteArray& guid, const QString& name, std::uint16_t type = 0) const;

  // Typed readings of an ordinary property (nullopt / empty when absent or of another type).
  std::optional<std::int32_t> int32(std::uint16_t id) const;      // 0x0003
  std::optional<bool> boolean(std::uint16_t id) const;            // 0x000B
  std::optional<std::uint64_t> fileTime(std::uint16_t id) const;  // 0x0040
  QString string(std::uint16_t id) const;                         // 0x001F, else 0x001E as Latin-1
  QByteArray binary(std::uint16_t id) const;                      // 0x0102

  // Adds or replaces the entry with the same id (or named key) and type.
  void set(PropertyEntry entry);
  // Removes every entry with ordinary property id `id`.
  void remove(std::uint16_t id);
};

// Decoding of value bytes by type.
QString DecodeUnicodeValue(const QByteArray& value);  // 0x001F
QStringList DecodeMultiUnicodeValue(const QByteArray& value);  // 0x101F, in the store's counted layout

// A GUID from its text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" into the 16 stored bytes.
QByteArray GuidBytes(const char* text);

}  // namespace mailvert
