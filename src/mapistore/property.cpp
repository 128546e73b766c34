#include "mapistore/property.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace mapistore {

FileTime FileTime::now() {
  using namespace std::chrono;
  constexpr uint64_t kTicksFrom1601To1970 = 116444736000000000ull;
  auto since1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return FileTime{uint64_t(since1970) * 10 + kTicksFrom1601To1970};
}

Guid Guid::fromString(const std::string& text) {
  unsigned d1, d2, d3, b[8];
  if (std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7]) != 11)
    throw std::invalid_argument("not a GUID: " + text);
  Guid g;
  for (int i = 0; i < 4; ++i) g.bytes[i] = uint8_t(d1 >> (8 * i));
  g.bytes[4] = uint8_t(d2);
  g.bytes[5] = uint8_t(d2 >> 8);
  g.bytes[6] = uint8_t(d3);
  g.bytes[7] = uint8_t(d3 >> 8);
  for (int i = 0; i < 8; ++i) g.bytes[8 + i] = uint8_t(b[i]);
  return g;
}

std::string Guid::toString() const {
  const auto& x = bytes;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", x[3], x[2],
                x[1], x[0], x[5], x[4], x[7], x[6], x[8], x[9], x[10], x[11], x[12], x[13], x[14], x[15]);
  return buf;
}

void PropertyBag::set(PropTag tag, PropValue value) {
  for (auto& p : props_)
    if (p.tag == tag) {
      p.value = std::move(value);
      return;
    }
  props_.push_back({tag, std::move(value)});
}

void PropertyBag::setNamed(const NamedProperty& key, PropValue value) {
  for (auto& p : named_)
    if (p.key == key) {
      p.key.type = key.type;
      p.value = std::move(value);
      return;
    }
  named_.push_back({key, std::move(value)});
}

const PropValue* PropertyBag::get(PropTag tag) const {
  for (const auto& p : props_)
    if (p.tag == tag) return &p.value;
  return nullptr;
}

void PropertyBag::remove(PropTag tag) {
  std::erase_if(props_, [tag](const Property& p) { return p.tag == tag; });
}

template <typename T>
static std::optional<T> typed(const PropValue* v) {
  if (v)
    if (auto* x = std::get_if<T>(v)) return *x;
  return std::nullopt;
}

std::optional<std::string> PropertyBag::getString(PropTag tag) const { return typed<std::string>(get(tag)); }
std::optional<int32_t> PropertyBag::getInt(PropTag tag) const { return typed<int32_t>(get(tag)); }
std::optional<bool> PropertyBag::getBool(PropTag tag) const { return typed<bool>(get(tag)); }
std::optional<FileTime> PropertyBag::getTime(PropTag tag) const { return typed<FileTime>(get(tag)); }
const Binary* PropertyBag::getBinary(PropTag tag) const {
  const PropValue* v = get(tag);
  return v ? std::get_if<Binary>(v) : nullptr;
}

namespace psets {
const Guid PS_PUBLIC_STRINGS = Guid::fromString("00020329-0000-0000-c000-000000000046");
const Guid PS_INTERNET_HEADERS = Guid::fromString("00020386-0000-0000-c000-000000000046");
const Guid PSETID_Common = Guid::fromString("00062008-0000-0000-c000-000000000046");
const Guid PSETID_Address = Guid::fromString("00062004-0000-0000-c000-000000000046");
const Guid PS_MAPI = Guid::fromString("00020328-0000-0000-c000-000000000046");
}  // namespace psets

}  // namespace mapistore
