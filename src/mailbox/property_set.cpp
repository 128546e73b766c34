/*
 * Looks up and decodes the entries of a PropertySet. Every lookup is a linear scan of `entries`:
 * an ordinary property matches by id, a named one by its whole key, and a type of 0 matches any
 * type. The typed readers call find with a fixed type and read the stored little-endian bytes,
 * giving nothing when the entry is absent or too short. set replaces the entry with the same key
 * and type or appends one, so one key can hold one entry per type. The free functions decode
 * UTF-16LE and counted multi-valued values, and turn a GUID's text into its stored bytes.
 */
#include "mailbox/property_set.h"

#include <QStringList>
#include <QUuid>
#include <cstring>

namespace mailvert {
namespace {

// Reads four bytes starting at `at`, least significant first, so the bytes 01 02 03 04 give
// 0x04030201; the caller must make sure at + 4 fits.
std::uint32_t ReadLe32(const QByteArray& bytes, qsizetype at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return v;
}

bool SameType(const PropertyEntry& e, std::uint16_t type) { return type == 0 || e.type == type; }

}  // namespace

const PropertyEntry* PropertySet::find(std::uint16_t id, std::uint16_t type) const {
  for (const PropertyEntry& e : entries)
    if (!e.isNamed() && e.id == id && SameType(e, type)) return &e;
  return nullptr;
}

const PropertyEntry* PropertySet::findNamed(const NamedPropertyKey& key, std::uint16_t type) const {
  for (const PropertyEntry& e : entries)
    if (e.isNamed() && *e.named == key && SameType(e, type)) return &e;
  return nullptr;
}

const PropertyEntry* PropertySet::findNamed(const QByteArray& guid, std::uint32_t id, std::uint16_t type) const {
  NamedPropertyKey key;
  key.guid = guid;
  key.id = id;
  return findNamed(key, type);
}

const PropertyEntry* PropertySet::findNamed(const QByteArray& guid, const QString& name, std::uint16_t type) const {
  NamedPropertyKey key;
  key.guid = guid;
  key.isString = true;
  key.name = name;
  return findNamed(key, type);
}

std::optional<std::int32_t> PropertySet::int32(std::uint16_t id) const {
  const PropertyEntry* e = find(id, 0x0003);
  if (e == nullptr || e->value.size() < 4) return std::nullopt;
  return static_cast<std::int32_t>(ReadLe32(e->value, 0));
}

std::optional<bool> PropertySet::boolean(std::uint16_t id) const {
  const PropertyEntry* e = find(id, 0x000B);
  if (e == nullptr || e->value.isEmpty()) return std::nullopt;
  return e->value.at(0) != 0;
}

std::optional<std::uint64_t> PropertySet::fileTime(std::uint16_t id) const {
  const PropertyEntry* e = find(id, 0x0040);
  if (e == nullptr || e->value.size() < 8) return std::nullopt;
  // The low word comes first: bytes 4..7 become the high 32 bits, so 00 00 00 00 01 00 00 00 reads
  // as 0x0000000100000000.
  return (std::uint64_t{ReadLe32(e->value, 4)} << 32) | ReadLe32(e->value, 0);
}

QString PropertySet::string(std::uint16_t id) const {
  if (const PropertyEntry* e = find(id, 0x001F)) return DecodeUnicodeValue(e->value);
  // Tried only when no 0x001F entry has this id; the 8-bit text is cut at its first zero byte and
  // read as Latin-1 whatever the store's code page.
  if (const PropertyEntry* e = find(id, 0x001E)) {
    QByteArray bytes = e->value;
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    return QString::fromLatin1(bytes);
  }
  return {};
}

QByteArray PropertySet::binary(std::uint16_t id) const {
  const PropertyEntry* e = find(id, 0x0102);
  return e ? e->value : QByteArray();
}

void PropertySet::set(PropertyEntry entry) {
  for (PropertyEntry& e : entries) {
    // Named entries match on the whole key and ordinary ones on id, so a named entry never
    // replaces an ordinary one even though both can have id 0.
    const bool sameKey = entry.isNamed() ? (e.isNamed() && *e.named == *entry.named) : (!e.isNamed() && e.id == entry.id);
    if (sameKey && e.type == entry.type) {
      e = std::move(entry);
      return;
    }
  }
  entries.append(std::move(entry));
}

void PropertySet::remove(std::uint16_t id) {
  entries.removeIf([id](const PropertyEntry& e) { return !e.isNamed() && e.id == id; });
}

QString DecodeUnicodeValue(const QByteArray& value) {
  // An odd trailing byte is ignored, and the first zero unit ends the text even when more units
  // follow.
  const qsizetype units = value.size() / 2;
  QString text;
  text.reserve(units);
  for (qsizetype i = 0; i < units; ++i) {
    const auto lo = static_cast<std::uint8_t>(value.at(2 * i));
    const auto hi = static_cast<std::uint8_t>(value.at(2 * i + 1));
    const auto unit = static_cast<char16_t>(lo | (hi << 8));
    if (unit == 0) break;
    text.append(QChar(unit));
  }
  return text;
}

QStringList DecodeMultiUnicodeValue(const QByteArray& value) {
  // A count, one 32-bit offset per value from the start, then the values one after the other.
  QStringList values;
  if (value.size() < 4) return values;
  const std::uint32_t count = ReadLe32(value, 0);
  // A count whose offset table would not fit after the count field gives an empty list; this also
  // keeps every offset read below inside the bytes.
  if (count > static_cast<std::uint32_t>((value.size() - 4) / 4)) return values;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t begin = ReadLe32(value, 4 + 4 * qsizetype(i));
    // The last value runs to the end of the bytes: with count 2, offsets 12 and 16 and 20 bytes,
    // the values are bytes 12..15 and 16..19.
    const std::uint32_t end = i + 1 < count ? ReadLe32(value, 4 + 4 * qsizetype(i + 1)) : std::uint32_t(value.size());
    // One offset out of order or past the end drops the whole list, including values already
    // decoded.
    if (begin > end || end > std::uint32_t(value.size())) return {};
    values.append(DecodeUnicodeValue(value.mid(begin, end - begin)));
  }
  return values;
}

QByteArray GuidBytes(const char* text) {
  const QUuid u = QUuid::fromString(QLatin1String(text));
  // A text QUuid cannot parse, and the all-zero GUID, both give empty bytes.
  if (u.isNull()) return {};
  QByteArray b(16, '\0');
  // data1, data2 and data3 are written least significant byte first and data4 as is, which is the
  // stored GUID layout.
  for (int i = 0; i < 4; ++i) b[i] = char((u.data1 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) b[4 + i] = char((u.data2 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) b[6 + i] = char((u.data3 >> (8 * i)) & 0xFF);
  std::memcpy(b.data() + 8, u.data4, 8);
  return b;
}

}  // namespace mailvert
