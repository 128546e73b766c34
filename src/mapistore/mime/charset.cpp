#include "mapistore/mime/charset.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace mapistore::mime {

namespace {

// windows-1252 code points of the bytes 0x80..0x9F; the five bytes it leaves undefined keep their
// ISO-8859-1 (C1 control) value.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void appendCodePoint(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

void appendCp1252Byte(std::string& out, uint8_t byte) {
  appendCodePoint(out, byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte);
}

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when there is none.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

// Charsets in which ASCII text is written byte for byte.
bool asciiCompatible(const std::string& label) {
  return label.rfind("utf-16", 0) != 0 && label.rfind("utf-32", 0) != 0 && label != "utf-7" &&
         label.rfind("ucs-", 0) != 0;
}

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != iconv_t(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// iconv name for a charset label (aliases such as "latin1" or "cp1252" resolved by GMime).
std::string iconvName(const std::string& charset) { return g_mime_charset_iconv_name(charset.c_str()); }

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8SequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8SequenceLength(bytes, i);
    if (n == 0) {
      appendCp1252Byte(out, uint8_t(bytes[i]));
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::optional<std::string> decodeToUtf8(std::string_view bytes, const std::string& charset) {
  const std::string name = iconvName(charset);
  const std::string key = asciiLower(name);
  if (key == "utf-8" || key == "utf8") return isValidUtf8(bytes) ? std::string(bytes) : repairUtf8(bytes);
  Iconv cd("UTF-8", name.c_str());
  if (!cd.ok()) return std::nullopt;

  std::string out;
  out.reserve(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buf[8192];
  while (true) {
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    size_t r = inLeft ? iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft) : iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
    int err = errno;
    out.append(buf, size_t(outPtr - buf));
    if (r != size_t(-1)) {
      if (inLeft == 0) {
        // Flush the shift state of stateful charsets (ISO-2022-JP) once the input is used up.
        outPtr = buf;
        outLeft = sizeof buf;
        iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
        out.append(buf, size_t(outPtr - buf));
        break;
      }
      continue;
    }
    if (err == E2BIG) continue;
    if (err == EILSEQ || err == EINVAL) {
      // Not valid in this charset: keep the byte as what it most likely was, then go on after it.
      appendCp1252Byte(out, uint8_t(*in));
      ++in;
      --inLeft;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
      if (inLeft == 0) break;
      continue;
    }
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> encodeFromUtf8(std::string_view utf8, const std::string& charset) {
  const std::string label = asciiLower(charset);
  if (label == "utf-8" || label == "utf8") return std::string(utf8);
  if (isAscii(utf8) && asciiCompatible(label)) {
    Iconv probe(iconvName(charset).c_str(), "UTF-8");
    if (!probe.ok()) return std::nullopt;
    return std::string(utf8);
  }
  Iconv cd(iconvName(charset).c_str(), "UTF-8");
  if (!cd.ok()) return std::nullopt;
  std::string out;
  out.reserve(utf8.size() + 16);
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char buf[8192];
  while (true) {
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    size_t r = inLeft ? iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft) : 0;
    int err = errno;
    out.append(buf, size_t(outPtr - buf));
    if (r == size_t(-1)) {
      if (err == E2BIG) continue;
      return std::nullopt;  // a character the charset cannot hold (or a broken input)
    }
    if (inLeft == 0) {
      outPtr = buf;
      outLeft = sizeof buf;
      iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
      out.append(buf, size_t(outPtr - buf));
      break;
    }
  }
  return out;
}

std::optional<std::vector<std::string>> encodeCharacters(std::string_view utf8, const std::string& charset) {
  std::vector<std::string> out;
  const std::string label = asciiLower(charset);
  const bool identity = label == "utf-8" || label == "utf8";
  std::optional<Iconv> cd;
  if (!identity) {
    cd.emplace(iconvName(charset).c_str(), "UTF-8");
    if (!cd->ok()) return std::nullopt;
  }
  for (size_t i = 0; i < utf8.size();) {
    size_t n = utf8SequenceLength(utf8, i);
    if (n == 0) return std::nullopt;
    if (identity) {
      out.emplace_back(utf8.substr(i, n));
    } else {
      char* in = const_cast<char*>(utf8.data() + i);
      size_t inLeft = n;
      char buf[16];
      char* outPtr = buf;
      size_t outLeft = sizeof buf;
      if (iconv(cd->get(), &in, &inLeft, &outPtr, &outLeft) == size_t(-1)) return std::nullopt;
      iconv(cd->get(), nullptr, nullptr, &outPtr, &outLeft);
      out.emplace_back(buf, size_t(outPtr - buf));
    }
    i += n;
  }
  return out;
}

std::string normalizeCharset(const std::string& requested) {
  std::string label = asciiLower(requested);
  label.erase(std::remove_if(label.begin(), label.end(), [](unsigned char c) { return std::isspace(c); }),
              label.end());
  if (label.empty() || label == "utf8" || !asciiCompatible(label)) return "utf-8";
  Iconv probe(iconvName(label).c_str(), "UTF-8");
  return probe.ok() ? label : "utf-8";
}

EncodedText encodeText(std::string_view utf8, const std::string& preferred) {
  const std::string label = normalizeCharset(preferred);
  if (auto bytes = encodeFromUtf8(utf8, label)) return {std::move(*bytes), label};
  return {std::string(utf8), "utf-8"};
}

bool fitsCharset(std::string_view utf8, const std::string& charset) {
  return encodeFromUtf8(utf8, charset).has_value();
}

std::string asciiLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string toLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string toCrlf(std::string_view text) {
  std::string lf = toLf(text);
  std::string out;
  out.reserve(lf.size() + lf.size() / 32 + 2);
  for (char c : lf) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace mapistore::mime
