/*
 * Copies stored MAPI property sets onto a store property bag. CopyPropertySet walks each entry and
 * drops unnamed ids that kNotCopied marks for that kind of object. It decodes the raw
 * little-endian bytes with StoredValue and writes each value under a tag or named key, with 8-bit
 * string types raised to Unicode. StringCodePage picks the code page for 8-bit text. Entries that
 * cannot be decoded, and string-named entries without a name, are counted in `skipped` instead of
 * written.
 */
#include "export/property_copy.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstring>

#include "mailbox/text_decoding.h"
#include "mapistore/tags.h"

namespace mailvert {

namespace {

using mapistore::Binary;
using mapistore::FileTime;
using mapistore::Guid;
using mapistore::PropValue;

// What is not copied, and why. Everything else a source object holds is written as it is stored;
// on top of it the item writer sets the fields it fills from the record (FillItem), whose values
// stand, and the writers add what readers expect and the source lacks.
//
//   id      M R A  why
constexpr std::array<NotCopied, 15> kNotCopied{{
    {0x0E08, true, false, false, "message size: the bytes the message takes in the new store, counted by the writer"},
    {0x0E20, false, false, true, "attachment size: the bytes the attachment takes in the new store, counted by the writer"},
    {0x0E21, false, false, true, "attachment number: its place in the new attachment table"},
    {0x3000, false, true, false, "row id: the row's place in the new recipient table"},
    {0x3701, false, false, true, "attachment data: written from the attachment's file or its embedded message"},
    {0x0E1B, true, false, false, "has-attachments: set from the attachments written (as stored when all are)"},
    {0x0FFF, true, false, true, "entry id: the object's id in the old store; the PST writer makes the new one"},
    {0x0FF9, true, false, false, "record key: the message's entry id in the old store; the PST writer makes one"},
    {0x0E09, true, false, false, "parent entry id: the old store's folder"},
    {0x0E0A, true, false, false, "sent-mail entry id: a folder of the old store"},
    {0x0FFB, true, true, true, "store entry id: the old store"},
    {0x0FFA, true, true, true, "store record key: the old store"},
    {0x65E1, true, false, false, "parent source key: the old store's folder"},
    {0x67F2, true, true, true, "row id of the old store's tables"},
    {0x67F3, true, true, true, "row version of the old store's tables"},
}};

// Reads little-endian integers byte by byte, whatever the host's order or alignment: bytes 34 12
// give 0x1234. Callers check the length first.
std::uint16_t Le16(const char* p) { return std::uint16_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8); }
std::uint32_t Le32(const char* p) { return std::uint32_t(Le16(p)) | std::uint32_t(Le16(p + 2)) << 16; }
std::uint64_t Le64(const char* p) { return std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32; }

// Keeps the text up to the first NUL, then tries the code page's charset, then CP1252, and finally
// Latin-1, which cannot fail. The result is UTF-8.
std::string EightBitText(QByteArray bytes, int codePage) {
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  QString text;
  if (!DecodeCharset(bytes, CharsetForCodePage(codePage), &text) &&
      !DecodeCharset(bytes, QByteArrayLiteral("CP1252"), &text))
    text = QString::fromLatin1(bytes);
  return text.toStdString();
}

// The items of a multi-valued variable-size value: a count, one 32-bit offset per item from the
// start, then the items. Empty when the layout does not hold together.
std::optional<QList<QByteArray>> CountedItems(const QByteArray& value) {
  QList<QByteArray> items;
  // An empty value is a list with no items, not a malformed one.
  if (value.isEmpty()) return items;
  if (value.size() < 4) return std::nullopt;
  const std::uint32_t count = Le32(value.constData());
  // The count is bounded by the room left for offsets, so a huge count cannot drive the loop: a
  // 12-byte value allows at most 2.
  if (count > std::uint32_t((value.size() - 4) / 4)) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t begin = Le32(value.constData() + 4 + 4 * qsizetype(i));
    // An item ends where the next begins, and the last runs to the value's end. For example, count
    // 2 with offsets 12 and 15 in a 20-byte value gives bytes 12–14 and 15–19.
    const std::uint32_t end =
        i + 1 < count ? Le32(value.constData() + 4 + 4 * qsizetype(i + 1)) : std::uint32_t(value.size());
    // Offsets going backwards or past the end reject the whole value rather than truncating it.
    if (begin > end || end > std::uint32_t(value.size())) return std::nullopt;
    items.append(value.mid(begin, end - begin));
  }
  return items;
}

std::optional<std::uint16_t> Copyable(std::uint16_t type) {
  // 8-bit strings become Unicode strings: both writers store text as Unicode.
  if (type == mapistore::PT_STRING8) return mapistore::PT_UNICODE;
  if (type == mapistore::PT_MV_STRING8) return mapistore::PT_MV_UNICODE;
  return type;
}

}  // namespace

std::span<const NotCopied> NotCopiedProperties() { return kNotCopied; }

// An id in the table is dropped only for the object kinds whose flag is set. For example, 0x0E20
// is left off attachments but kept on a message.
bool IsNotCopied(std::uint16_t id, CopiedObject object) {
  for (const NotCopied& n : kNotCopied)
    if (n.id == id) {
      switch (object) {
        case CopiedObject::Message: return n.message;
        case CopiedObject::Recipient: return n.recipient;
        case CopiedObject::Attachment: return n.attachment;
      }
    }
  return false;
}

int StringCodePage(const PropertySet& message) {
  // Only positive values count. Zero or negative falls through to 0x3FDE, then to 1252.
  if (auto cp = message.int32(0x3FFD); cp && *cp > 0) return *cp;
  if (auto cp = message.int32(0x3FDE); cp && *cp > 0) return *cp;
  return 1252;
}

// Fixed-size types need at least their width and read only the leading bytes. Too short a value
// gives nullopt, which the caller counts as skipped.
std::optional<PropValue> StoredValue(const PropertyEntry& entry, int codePage) {
  const QByteArray& v = entry.value;
  const char* p = v.constData();
  const auto need = [&](qsizetype n) { return v.size() >= n; };
  switch (entry.type) {
    case mapistore::PT_SHORT:
      if (!need(2)) return std::nullopt;
      return PropValue(std::int16_t(Le16(p)));
    case mapistore::PT_LONG:
    case mapistore::PT_ERROR:
      if (!need(4)) return std::nullopt;
      return PropValue(std::int32_t(Le32(p)));
    case mapistore::PT_FLOAT: {
      if (!need(4)) return std::nullopt;
      const std::uint32_t bits = Le32(p);
      float f;
      // memcpy reinterprets the 32 bits as a float, which is widened to double for the store
      // value.
      std::memcpy(&f, &bits, 4);
      return PropValue(double(f));
    }
    case mapistore::PT_DOUBLE:
    case mapistore::PT_APPTIME: {
      if (!need(8)) return std::nullopt;
      const std::uint64_t bits = Le64(p);
      double d;
      std::memcpy(&d, &bits, 8);
      return PropValue(d);
    }
    case mapistore::PT_CURRENCY:
    case mapistore::PT_LONGLONG:
      if (!need(8)) return std::nullopt;
      return PropValue(std::int64_t(Le64(p)));
    case mapistore::PT_BOOLEAN:
      if (!need(1)) return std::nullopt;
      // Any nonzero first byte is true.
      return PropValue(v.at(0) != 0);
    case mapistore::PT_SYSTIME:
      if (!need(8)) return std::nullopt;
      return PropValue(FileTime{Le64(p)});
    case mapistore::PT_CLSID: {
      if (!need(16)) return std::nullopt;
      Guid g;
      std::memcpy(g.bytes.data(), p, 16);
      return PropValue(g);
    }
    case mapistore::PT_UNICODE: return PropValue(DecodeUnicodeValue(v).toStdString());
    case mapistore::PT_STRING8: return PropValue(EightBitText(v, codePage));
    case mapistore::PT_BINARY: return PropValue(Binary(v.begin(), v.end()));
    case mapistore::PT_MV_LONG: {
      std::vector<std::int32_t> values;
      // Trailing bytes short of a full item are ignored: 10 bytes give two values.
      for (qsizetype at = 0; at + 4 <= v.size(); at += 4) values.push_back(std::int32_t(Le32(p + at)));
      return PropValue(std::move(values));
    }
    case mapistore::PT_MV_UNICODE:
    case mapistore::PT_MV_STRING8: {
      const auto items = CountedItems(v);
      if (!items) return std::nullopt;
      std::vector<std::string> values;
      for (const QByteArray& item : *items)
        values.push_back(entry.type == mapistore::PT_MV_UNICODE ? DecodeUnicodeValue(item).toStdString()
                                                               : EightBitText(item, codePage));
      return PropValue(std::move(values));
    }
    case mapistore::PT_MV_BINARY: {
      const auto items = CountedItems(v);
      if (!items) return std::nullopt;
      std::vector<Binary> values;
      for (const QByteArray& item : *items) values.emplace_back(item.begin(), item.end());
      return PropValue(std::move(values));
    }
    default:
      // PT_NULL and PT_OBJECT carry no value of their own; the multi-valued numbers other than
      // 32-bit integers have no value in the store component (none occurs in any fixture).
      return std::nullopt;
  }
}

void CopyPropertySet(const PropertySet& from, mapistore::PropertyBag& to, CopiedObject object, int codePage,
                     int* skipped) {
  for (const PropertyEntry& entry : from.entries) {
    // The table lists fixed ids, so only unnamed entries are checked against it.
    if (!entry.isNamed() && IsNotCopied(entry.id, object)) continue;
    std::optional<PropValue> value = StoredValue(entry, codePage);
    const auto type = Copyable(entry.type);
    if (!value || !type) {
      if (skipped != nullptr) ++*skipped;
      continue;
    }
    const auto propType = mapistore::PropType(*type);
    if (entry.isNamed()) {
      // A string-named property with an empty name cannot be keyed and is counted as skipped.
      if (entry.named->isString && entry.named->name.isEmpty()) {
        if (skipped != nullptr) ++*skipped;
        continue;
      }
      mapistore::NamedProperty key;
      // Copies at most 16 bytes, so a longer stored guid cannot overrun the key.
      std::memcpy(key.propertySet.bytes.data(), entry.named->guid.constData(),
                  std::min<size_t>(16, size_t(entry.named->guid.size())));
      if (entry.named->isString)
        key.name = entry.named->name.toStdString();
      else
        key.lid = entry.named->id;
      key.type = propType;
      to.setNamed(key, std::move(*value));
    } else {
      // The tag pairs the id with the converted type, so a PT_STRING8 property is written under
      // its Unicode tag.
      to.set(mapistore::makeTag(entry.id, propType), std::move(*value));
    }
  }
}

}  // namespace mailvert
