#include "mapistore/mime/header_encoding.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "mapistore/mime/charset.h"
#include "mapistore/mime/mime_headers.h"

namespace mapistore::mime {

namespace {

// Folding aims at lines of at most this many characters; the header name is assumed to take ten.
constexpr size_t kLineWidth = 76;
constexpr size_t kHeaderNameWidth = 10;
// Longest encoded word we write (RFC 2047 allows 75).
constexpr size_t kWordWidth = 66;
// An unencoded token longer than this would make a line longer than RFC 5322 allows once folded.
constexpr size_t kLongestToken = 900;

bool isAtext(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr; }

std::string base64(std::string_view bytes) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = b;
  g_free(b);
  return out;
}

std::vector<std::string> splitAtSpaces(std::string_view text) {
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find(' ', pos);
    if (next == std::string_view::npos) next = text.size();
    if (next > pos) tokens.emplace_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  return tokens;
}

// Joins tokens with single spaces, folding before a token that would run past the line width.
class Folder {
 public:
  void add(const std::string& token, bool spaceBefore = true) {
    if (spaceBefore && !out_.empty() && line_ + 1 + token.size() > kLineWidth) {
      out_ += "\n\t";
      line_ = 1;
    } else if (spaceBefore) {
      out_ += ' ';
      ++line_;
    }
    out_ += token;
    line_ += token.size();
  }
  std::string finish() { return out_ + "\n"; }

 private:
  std::string out_;
  size_t line_ = kHeaderNameWidth;
};

// Whether ASCII text can be written as it is: no sequence a reader would take for an encoded word and
// no token too long to fold.
bool writableAsIs(std::string_view text) {
  if (!isAscii(text) || text.find("=?") != std::string_view::npos) return false;
  for (const std::string& token : splitAtSpaces(text))
    if (token.size() > kLongestToken) return false;
  return true;
}

std::vector<std::string> phraseTokens(const std::string& name) {
  if (name.empty()) return {};
  if (!writableAsIs(name)) return encodedWords(name, "utf-8");
  bool atoms = name.front() != ' ' && name.back() != ' ' && name.find("  ") == std::string::npos;
  for (unsigned char c : name)
    if (c != ' ' && !isAtext(c)) atoms = false;
  if (atoms) return splitAtSpaces(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  if (quoted.size() > kLongestToken) return encodedWords(name, "utf-8");
  return {quoted};
}

}  // namespace

std::vector<std::string> encodedWords(std::string_view utf8, const std::string& charset) {
  std::string label = charset;
  auto characters = encodeCharacters(utf8, label);
  if (!characters) {
    label = "utf-8";
    characters = encodeCharacters(isValidUtf8(utf8) ? std::string(utf8) : repairUtf8(utf8), label);
  }
  const std::vector<std::string>& chars = *characters;
  const size_t overhead = 7 + label.size();  // "=?" label "?B?" ... "?="
  const size_t maxBytes = std::max<size_t>(kWordWidth > overhead ? (kWordWidth - overhead) / 4 * 3 : 0, 12);

  // Each word holds whole characters. A word whose byte count is a multiple of three needs no base64
  // padding: cut there when the word is not the last. Among such cuts prefer one before a space, so a
  // reader that wrongly keeps the blank between two words shows a wider gap rather than a broken word.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < chars.size()) {
    size_t bytes = 0, j = i, unpadded = i, beforeSpace = i;
    while (j < chars.size() && (j == i || bytes + chars[j].size() <= maxBytes)) {
      bytes += chars[j].size();
      ++j;
      if (bytes % 3 == 0) {
        unpadded = j;
        if (j < chars.size() && chars[j] == " ") beforeSpace = j;
      }
    }
    size_t end = j;
    if (j < chars.size()) {
      if (beforeSpace > i && beforeSpace - i >= (unpadded - i) / 2) end = beforeSpace;
      else if (unpadded > i) end = unpadded;
    }
    std::string chunk;
    for (size_t k = i; k < end; ++k) chunk += chars[k];
    words.push_back("=?" + label + "?B?" + base64(chunk) + "?=");
    i = end;
  }
  return words;
}

std::string formatUnstructured(std::string_view utf8, const std::string& charset) {
  Folder folder;
  if (writableAsIs(utf8)) {
    std::vector<std::string> tokens = splitAtSpaces(utf8);
    if (tokens.empty()) return "\n";
    for (const std::string& t : tokens) folder.add(t);
    return folder.finish();
  }
  const std::string label = fitsCharset(utf8, charset) ? charset : "utf-8";
  for (const std::string& word : encodedWords(utf8, label)) folder.add(word);
  return folder.finish();
}

std::string formatAddressList(const std::vector<Mailbox>& mailboxes) {
  Folder folder;
  for (size_t n = 0; n < mailboxes.size(); ++n) {
    const Mailbox& m = mailboxes[n];
    std::vector<std::string> tokens = phraseTokens(m.name);
    if (m.address.empty()) {
      if (tokens.empty()) tokens.push_back("\"\"");
      tokens.back() += ":";
      tokens.push_back(";");
    } else if (tokens.empty()) {
      tokens.push_back(m.address);
    } else {
      tokens.push_back("<" + m.address + ">");
    }
    if (n + 1 < mailboxes.size()) tokens.back() += ",";
    for (const std::string& t : tokens) folder.add(t);
  }
  return folder.finish();
}

std::string formatParameter(const char* attribute, const std::string& value) {
  constexpr size_t kMaxQuoted = 200;
  constexpr size_t kSegment = 48;
  bool plain = value.size() <= kMaxQuoted;
  for (unsigned char c : value)
    if (c < 0x20 || c >= 0x7F) plain = false;
  if (plain) {
    std::string out = std::string(attribute) + "=\"";
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + '"';
  }
  std::vector<std::string> segments(1);
  for (unsigned char c : value) {
    bool startsCharacter = (c & 0xC0) != 0x80;
    if (startsCharacter && segments.back().size() >= kSegment) segments.emplace_back();
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
      segments.back() += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      segments.back() += hex;
    }
  }
  if (segments.size() == 1) return std::string(attribute) + "*=UTF-8''" + segments[0];
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += ";\n\t";
    out += std::string(attribute) + "*" + std::to_string(i) + "*=" + (i == 0 ? "UTF-8''" : "") + segments[i];
  }
  return out;
}

}  // namespace mapistore::mime
