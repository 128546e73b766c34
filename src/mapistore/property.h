#pragma once
// The MAPI property model shared by every writer of the store component (PST, MSG, EML, MHTML).
// Strings are UTF-8 here; each writer encodes them as its format wants (UTF-16LE for PST and MSG).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mapistore {

enum PropType : uint16_t {
  PT_UNSPECIFIED = 0x0000,
  PT_NULL = 0x0001,
  PT_SHORT = 0x0002,
  PT_LONG = 0x0003,
  PT_FLOAT = 0x0004,
  PT_DOUBLE = 0x0005,
  PT_CURRENCY = 0x0006,
  PT_APPTIME = 0x0007,
  PT_ERROR = 0x000A,
  PT_BOOLEAN = 0x000B,
  PT_OBJECT = 0x000D,
  PT_LONGLONG = 0x0014,
  PT_STRING8 = 0x001E,
  PT_UNICODE = 0x001F,
  PT_SYSTIME = 0x0040,
  PT_CLSID = 0x0048,
  PT_BINARY = 0x0102,
  PT_MV_SHORT = 0x1002,
  PT_MV_LONG = 0x1003,
  PT_MV_LONGLONG = 0x1014,
  PT_MV_STRING8 = 0x101E,
  PT_MV_UNICODE = 0x101F,
  PT_MV_SYSTIME = 0x1040,
  PT_MV_CLSID = 0x1048,
  PT_MV_BINARY = 0x1102,
};

using PropTag = uint32_t;
constexpr PropTag makeTag(uint16_t id, PropType type) { return (uint32_t(id) << 16) | type; }
constexpr uint16_t propId(PropTag tag) { return uint16_t(tag >> 16); }
constexpr PropType propType(PropTag tag) { return PropType(tag & 0xFFFF); }

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FileTime {
  uint64_t ticks = 0;
  // The system clock's current time.
  static FileTime now();
  bool operator==(const FileTime&) const = default;
};

// A GUID in its on-disk byte order (Data1..Data3 little-endian, Data4 as is).
struct Guid {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const Guid&) const = default;
  bool operator<(const Guid& o) const { return bytes < o.bytes; }
  // From the canonical text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
  static Guid fromString(const std::string& text);
  std::string toString() const;
};

using Binary = std::vector<uint8_t>;

// The value of one property. The alternative used follows the property's type:
// PT_SHORT int16_t, PT_LONG int32_t, PT_DOUBLE/PT_APPTIME double, PT_BOOLEAN bool,
// PT_LONGLONG/PT_CURRENCY int64_t, PT_UNICODE/PT_STRING8 std::string (UTF-8), PT_SYSTIME FileTime,
// PT_CLSID Guid, PT_BINARY Binary, PT_MV_LONG std::vector<int32_t>,
// PT_MV_UNICODE std::vector<std::string>, PT_MV_BINARY std::vector<Binary>.
using PropValue = std::variant<int16_t, int32_t, double, bool, int64_t, std::string, FileTime, Guid, Binary,
                               std::vector<int32_t>, std::vector<std::string>, std::vector<Binary>>;

struct Property {
  PropTag tag = 0;
  PropValue value;
};

// A named property: a property set GUID with a numeric id (lid) or a string name.
struct NamedProperty {
  Guid propertySet;
  std::optional<uint32_t> lid;  // numeric name; set when `name` is empty
  std::string name;             // string name (UTF-8)
  PropType type = PT_UNSPECIFIED;
  bool operator==(const NamedProperty& o) const {
    return propertySet == o.propertySet && lid == o.lid && name == o.name;
  }
};

struct NamedPropertyValue {
  NamedProperty key;
  PropValue value;
};

// Properties of one object (message, recipient, attachment, folder), in insertion order.
// Setting a tag that is present replaces its value.
class PropertyBag {
 public:
  void set(PropTag tag, PropValue value);
  void setNamed(const NamedProperty& key, PropValue value);
  const PropValue* get(PropTag tag) const;
  bool has(PropTag tag) const { return get(tag) != nullptr; }
  void remove(PropTag tag);

  // Typed readers; nullopt when absent or of another alternative.
  std::optional<std::string> getString(PropTag tag) const;
  std::optional<int32_t> getInt(PropTag tag) const;
  std::optional<bool> getBool(PropTag tag) const;
  std::optional<FileTime> getTime(PropTag tag) const;
  const Binary* getBinary(PropTag tag) const;

  const std::vector<Property>& properties() const { return props_; }
  const std::vector<NamedPropertyValue>& namedProperties() const { return named_; }
  bool empty() const { return props_.empty() && named_.empty(); }

 private:
  std::vector<Property> props_;
  std::vector<NamedPropertyValue> named_;
};

// Well-known property sets.
namespace psets {
extern const Guid PS_PUBLIC_STRINGS;     // {00020329-0000-0000-C000-000000000046}
extern const Guid PS_INTERNET_HEADERS;   // {00020386-0000-0000-C000-000000000046}
extern const Guid PSETID_Common;         // {00062008-0000-0000-C000-000000000046}
extern const Guid PSETID_Address;        // {00062004-0000-0000-C000-000000000046}
extern const Guid PS_MAPI;               // {00020328-0000-0000-C000-000000000046}
}  // namespace psets

}  // namespace mapistore
