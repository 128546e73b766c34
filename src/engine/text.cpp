/*
 * Converts stored string bytes into UTF-8. UTF-16LE text and 8-bit code page text are each read up
 * to their first zero unit. Every resulting code point goes through AppendUtf8, which appends the
 * one- to four-byte UTF-8 sequence for it.
 */
#include "engine/text.h"

namespace mailvert::engine {

namespace {

// Windows-1252 0x80-0x9F; the five unassigned bytes keep their C1 code points.
const uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// The sequence length follows from the code point's range. For example, U+00E9 is below 0x800, so
// it gives lead 0xC0|(0xE9>>6) = 0xC3 and trail 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

bool Utf16ToUtf8(const uint8_t* data, size_t size, std::string& out) {
  // An odd byte count is rejected before anything is appended to out.
  if (size % 2 != 0) return false;
  out.reserve(out.size() + size);
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint32_t c = uint32_t(data[i] | data[i + 1] << 8);
    if (c == 0) break;
    // A high surrogate followed by a low one makes one code point and uses four bytes. For
    // example, D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600. An unpaired surrogate
    // becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < size) {
      const uint32_t low = uint32_t(data[i + 2] | data[i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(c, out);
  }
  return true;
}

void CodepageToUtf8(const uint8_t* data, size_t size, int codepage, std::string& out) {
  // Only code page 28591 keeps bytes 0x80-0x9F as the same code points. Every other code page
  // reads them through the Windows-1252 table. Bytes from 0xA0 up are their own code points either
  // way.
  const bool latin1 = codepage == 28591;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == 0) break;
    if (b < 0x80) {
      out.push_back(char(b));
    } else if (b < 0xA0 && !latin1) {
      AppendUtf8(kCp1252High[b - 0x80], out);
    } else {
      AppendUtf8(b, out);
    }
  }
}

}  // namespace mailvert::engine
