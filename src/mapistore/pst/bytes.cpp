#include "mapistore/pst/bytes.h"

namespace mapistore::pst {

namespace {

void appendUnit(Bytes& out, uint16_t u) {
  out.push_back(uint8_t(u));
  out.push_back(uint8_t(u >> 8));
}

void appendCodePoint(Bytes& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    appendUnit(out, uint16_t(0xD800 + (cp >> 10)));
    appendUnit(out, uint16_t(0xDC00 + (cp & 0x3FF)));
  } else {
    appendUnit(out, uint16_t(cp));
  }
}

}  // namespace

Bytes utf16le(const std::string& utf8) {
  Bytes out;
  out.reserve(utf8.size() * 2);
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t n = utf8.size(), i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      appendUnit(out, c);
      ++i;
      continue;
    }
    int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || i + len > n) {
      appendUnit(out, 0xFFFD);
      ++i;
      continue;
    }
    uint32_t cp = c & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Reject overlong forms, surrogates and values beyond U+10FFFF.
    static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < minimum[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      appendUnit(out, 0xFFFD);
      ++i;
      continue;
    }
    appendCodePoint(out, cp);
    i += len;
  }
  return out;
}

}  // namespace mapistore::pst
