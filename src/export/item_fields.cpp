/*
 * Reads typed values out of a stored property set for the preview and the item writers. ItemFields
 * keeps a reference to the set and its string code page, which it finds once at construction. Each
 * getter looks up an entry by id and type, or by property-set GUID, number and type, then checks
 * the entry's length and decodes the raw little-endian bytes. A missing or short entry gives
 * nullopt or an empty value. FileTimeToUtc turns stored times into UTC, and Categories gathers the
 * public-strings "Keywords".
 */
#include "export/item_fields.h"

#include <QTimeZone>
#include <cstring>
#include <variant>

#include "export/property_copy.h"

namespace mailvert {

namespace propsets {
// Each accessor builds its GUID bytes once, on the first call, and returns that same array
// afterwards.
const QByteArray& Address() {
  static const QByteArray g = GuidBytes("{00062004-0000-0000-C000-000000000046}");
  return g;
}
const QByteArray& Appointment() {
  static const QByteArray g = GuidBytes("{00062002-0000-0000-C000-000000000046}");
  return g;
}
const QByteArray& Task() {
  static const QByteArray g = GuidBytes("{00062003-0000-0000-C000-000000000046}");
  return g;
}
const QByteArray& Common() {
  static const QByteArray g = GuidBytes("{00062008-0000-0000-C000-000000000046}");
  return g;
}
const QByteArray& PublicStrings() {
  static const QByteArray g = GuidBytes("{00020329-0000-0000-C000-000000000046}");
  return g;
}
const QByteArray& Meeting() {
  static const QByteArray g = GuidBytes("{6ED8DA90-450B-101B-98DA-00AA003F1305}");
  return g;
}
}  // namespace propsets

namespace {
// Assembles the first 8 bytes as little-endian; every caller checks that the value holds at least
// 8 bytes before calling.
std::uint64_t le64(const QByteArray& v) {
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | static_cast<std::uint8_t>(v.at(i));
  return x;
}
std::int32_t le32(const QByteArray& v) {
  std::uint32_t x = 0;
  for (int i = 3; i >= 0; --i) x = (x << 8) | static_cast<std::uint8_t>(v.at(i));
  return static_cast<std::int32_t>(x);
}
}  // namespace

std::optional<QDateTime> FileTimeToUtc(std::uint64_t ticks) {
  // 1601-01-01 to 1970-01-01 is 11,644,473,600 seconds; stores write 4501-01-01 for "none".
  constexpr std::uint64_t kEpochDiff = 116444736000000000ULL;
  if (ticks == 0) return std::nullopt;
  // Both parts are divided before subtracting, so times before 1970 give negative milliseconds
  // instead of wrapping; ticks 116444736000000000 give 0, which is 1970-01-01 00:00 UTC.
  const qint64 msecs = static_cast<qint64>(ticks / 10000) - static_cast<qint64>(kEpochDiff / 10000);
  QDateTime t = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
  if (!t.isValid() || t.date().year() >= 4500) return std::nullopt;
  return t;
}

// set_ is a reference, so the PropertySet must outlive this object.
ItemFields::ItemFields(const PropertySet& set) : set_(set), codePage_(StringCodePage(set)) {}

QString ItemFields::textOf(const PropertyEntry* e) const {
  if (e == nullptr) return {};
  if (e->type == 0x001F) return DecodeUnicodeValue(e->value);
  // An 8-bit string is decoded with the item's code page and cut at its first NUL character.
  if (e->type == 0x001E) {
    const auto v = StoredValue(*e, codePage_);
    if (v && std::holds_alternative<std::string>(*v)) {
      QString s = QString::fromStdString(std::get<std::string>(*v));
      const qsizetype zero = s.indexOf(QChar(0));
      if (zero >= 0) s.truncate(zero);
      return s;
    }
  }
  return {};
}

QString ItemFields::text(std::uint16_t id) const {
  // A Unicode entry wins over an 8-bit one with the same id; the result is trimmed, so all-blank
  // text comes back empty.
  const PropertyEntry* e = set_.find(id, 0x001F);
  return textOf(e ? e : set_.find(id, 0x001E)).trimmed();
}

QString ItemFields::text(const QByteArray& set, std::uint32_t id) const {
  const PropertyEntry* e = set_.findNamed(set, id, 0x001F);
  return textOf(e ? e : set_.findNamed(set, id, 0x001E)).trimmed();
}

std::optional<std::int32_t> ItemFields::integer(std::uint16_t id) const { return set_.int32(id); }

std::optional<std::int32_t> ItemFields::integer(const QByteArray& set, std::uint32_t id) const {
  const PropertyEntry* e = set_.findNamed(set, id, 0x0003);
  // A value shorter than its type's width is treated as absent rather than read past its end.
  if (e == nullptr || e->value.size() < 4) return std::nullopt;
  return le32(e->value);
}

std::optional<bool> ItemFields::boolean(const QByteArray& set, std::uint32_t id) const {
  const PropertyEntry* e = set_.findNamed(set, id, 0x000B);
  if (e == nullptr || e->value.isEmpty()) return std::nullopt;
  // Any non-zero first byte counts as true.
  return e->value.at(0) != 0;
}

std::optional<double> ItemFields::number(const QByteArray& set, std::uint32_t id) const {
  const PropertyEntry* e = set_.findNamed(set, id, 0x0005);
  if (e == nullptr || e->value.size() < 8) return std::nullopt;
  const std::uint64_t bits = le64(e->value);
  double d;
  // memcpy reinterprets the bits as a double without breaking aliasing rules.
  std::memcpy(&d, &bits, 8);
  return d;
}

std::optional<QDateTime> ItemFields::time(std::uint16_t id) const {
  const auto t = set_.fileTime(id);
  return t ? FileTimeToUtc(*t) : std::nullopt;
}

std::optional<QDateTime> ItemFields::time(const QByteArray& set, std::uint32_t id) const {
  const PropertyEntry* e = set_.findNamed(set, id, 0x0040);
  if (e == nullptr || e->value.size() < 8) return std::nullopt;
  return FileTimeToUtc(le64(e->value));
}

QByteArray ItemFields::binary(const QByteArray& set, std::uint32_t id) const {
  const PropertyEntry* e = set_.findNamed(set, id, 0x0102);
  return e ? e->value : QByteArray();
}

QStringList ItemFields::categories() const { return Categories(set_); }

// Takes the multi-valued Unicode entry if there is one, else the 8-bit one decoded with the set's
// code page. Entries are trimmed and blank ones dropped, so [" Work", ""] yields ["Work"].
QStringList Categories(const PropertySet& set) {
  const QString name = QStringLiteral("Keywords");
  QStringList out;
  if (const PropertyEntry* e = set.findNamed(propsets::PublicStrings(), name, 0x101F)) {
    out = DecodeMultiUnicodeValue(e->value);
  } else if (const PropertyEntry* e8 = set.findNamed(propsets::PublicStrings(), name, 0x101E)) {
    const auto v = StoredValue(*e8, StringCodePage(set));
    if (v && std::holds_alternative<std::vector<std::string>>(*v))
      for (const std::string& s : std::get<std::vector<std::string>>(*v)) out << QString::fromStdString(s);
  }
  QStringList kept;
  for (const QString& c : out)
    if (!c.trimmed().isEmpty()) kept << c.trimmed();
  return kept;
}

}  // namespace mailvert
