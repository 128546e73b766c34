#include "mapistore/pst/ltp/prop_encoding.h"

#include <cstring>

namespace mapistore::pst {

uint32_t fixedSize(PropType type) {
  switch (type) {
    case PT_SHORT: return 2;
    case PT_LONG:
    case PT_FLOAT:
    case PT_ERROR: return 4;
    case PT_BOOLEAN: return 1;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_LONGLONG:
    case PT_SYSTIME: return 8;
    case PT_CLSID: return 16;
    default: return 0;
  }
}

uint32_t cellWidth(PropType type) {
  uint32_t n = fixedSize(type);
  return n != 0 && n <= 8 ? n : 4;
}

namespace {

std::optional<int64_t> asInteger(const PropValue& v) {
  if (auto* x = std::get_if<int16_t>(&v)) return *x;
  if (auto* x = std::get_if<int32_t>(&v)) return *x;
  if (auto* x = std::get_if<int64_t>(&v)) return *x;
  if (auto* x = std::get_if<bool>(&v)) return *x ? 1 : 0;
  return std::nullopt;
}

Bytes le(uint64_t v, int n) {
  Bytes b(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) b[size_t(i)] = uint8_t(v >> (8 * i));
  return b;
}

// Multi-valued variable-size layout: count, offsets from the start, then the items.
Bytes multiValued(const std::vector<Bytes>& items) {
  Bytes out;
  ByteWriter w(out);
  w.u32(uint32_t(items.size()));
  uint32_t offset = uint32_t(4 + 4 * items.size());
  for (const Bytes& i : items) {
    w.u32(offset);
    offset += uint32_t(i.size());
  }
  for (const Bytes& i : items) w.bytes(i);
  return out;
}

}  // namespace

std::optional<StoredValue> encodeValue(PropTag tag, const PropValue& value) {
  PropType type = propType(tag);
  uint16_t id = propId(tag);
  StoredValue out{tag, {}};
  switch (type) {
    case PT_SHORT:
    case PT_LONG:
    case PT_ERROR:
    case PT_LONGLONG:
    case PT_CURRENCY: {
      auto n = asInteger(value);
      if (!n) return std::nullopt;
      out.bytes = le(uint64_t(*n), int(fixedSize(type)));
      return out;
    }
    case PT_BOOLEAN: {
      auto n = asInteger(value);
      if (!n) return std::nullopt;
      out.bytes = {uint8_t(*n ? 1 : 0)};
      return out;
    }
    case PT_FLOAT: {
      auto* d = std::get_if<double>(&value);
      if (!d) return std::nullopt;
      float f = float(*d);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      out.bytes = le(bits, 4);
      return out;
    }
    case PT_DOUBLE:
    case PT_APPTIME: {
      auto* d = std::get_if<double>(&value);
      if (!d) return std::nullopt;
      uint64_t bits;
      std::memcpy(&bits, d, 8);
      out.bytes = le(bits, 8);
      return out;
    }
    case PT_SYSTIME: {
      if (auto* t = std::get_if<FileTime>(&value)) {
        out.bytes = le(t->ticks, 8);
        return out;
      }
      if (auto* n = std::get_if<int64_t>(&value)) {
        out.bytes = le(uint64_t(*n), 8);
        return out;
      }
      return std::nullopt;
    }
    case PT_CLSID: {
      auto* g = std::get_if<Guid>(&value);
      if (!g) return std::nullopt;
      out.bytes.assign(g->bytes.begin(), g->bytes.end());
      return out;
    }
    case PT_UNICODE:
    case PT_STRING8: {
      auto* s = std::get_if<std::string>(&value);
      if (!s) return std::nullopt;
      out.tag = makeTag(id, PT_UNICODE);
      out.bytes = utf16le(*s);
      return out;
    }
    case PT_BINARY: {
      if (auto* b = std::get_if<Binary>(&value)) {
        out.bytes = *b;
        return out;
      }
      if (auto* s = std::get_if<std::string>(&value)) {
        out.bytes.assign(s->begin(), s->end());
        return out;
      }
      return std::nullopt;
    }
    case PT_MV_LONG: {
      auto* v = std::get_if<std::vector<int32_t>>(&value);
      if (!v) return std::nullopt;
      for (int32_t x : *v) {
        Bytes b = le(uint32_t(x), 4);
        out.bytes.insert(out.bytes.end(), b.begin(), b.end());
      }
      return out;
    }
    case PT_MV_UNICODE:
    case PT_MV_STRING8: {
      auto* v = std::get_if<std::vector<std::string>>(&value);
      if (!v) return std::nullopt;
      std::vector<Bytes> items;
      for (const auto& s : *v) items.push_back(utf16le(s));
      out.tag = makeTag(id, PT_MV_UNICODE);
      out.bytes = multiValued(items);
      return out;
    }
    case PT_MV_BINARY: {
      auto* v = std::get_if<std::vector<Binary>>(&value);
      if (!v) return std::nullopt;
      out.bytes = multiValued(*v);
      return out;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace mapistore::pst
