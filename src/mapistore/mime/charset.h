#pragma once
// Charsets of mail text (code pages: mapistore/codepages.h): conversions that never drop a byte, and the choice between
// the charset a message asks for and UTF-8 when its text does not fit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapistore/codepages.h"

namespace mapistore::mime {

// True when the bytes are well-formed UTF-8 (NUL bytes allowed).
bool isValidUtf8(std::string_view bytes);

// Decodes `bytes` from `charset` (an iconv name) to UTF-8. A byte sequence that is not valid in the
// charset is kept as the windows-1252 character of each of its bytes instead of being dropped.
// nullopt when iconv does not know the charset.
std::optional<std::string> decodeToUtf8(std::string_view bytes, const std::string& charset);

// UTF-8 text made well-formed: bytes that are not part of a valid sequence become their windows-1252
// characters (legacy 8-bit text handed over as if it were UTF-8 stays readable).
std::string repairUtf8(std::string_view bytes);

// Converts well-formed UTF-8 to `charset`; nullopt when a character has no equivalent there or the
// charset is unknown.
std::optional<std::string> encodeFromUtf8(std::string_view utf8, const std::string& charset);

// Converts well-formed UTF-8 to `charset` one character at a time: the bytes of each character.
// nullopt when a character has no equivalent there or the charset is unknown.
std::optional<std::vector<std::string>> encodeCharacters(std::string_view utf8, const std::string& charset);

// Text ready to be written: its bytes and the charset label that describes them.
struct EncodedText {
  std::string bytes;
  std::string charset;
};

// The label of the charset text should be written in: `requested` in lower case when iconv knows it,
// else "utf-8".
std::string normalizeCharset(const std::string& requested);

// `utf8` in the `preferred` charset when every character fits, else as UTF-8 labelled "utf-8".
EncodedText encodeText(std::string_view utf8, const std::string& preferred);

// True when `utf8` can be written in `charset` without loss.
bool fitsCharset(std::string_view utf8, const std::string& charset);

// ASCII helpers for protocol text (header values, names, charset labels).
std::string asciiLower(std::string s);
std::string trimmed(std::string_view s);
bool isAscii(std::string_view s);

// Line ends: every CRLF, lone CR and lone LF becomes LF (resp. CRLF).
std::string toLf(std::string_view text);
std::string toCrlf(std::string_view text);

}  // namespace mapistore::mime
