/*
 * Scans HTML as raw bytes, without parsing it, using ASCII case-insensitive search. It reports the
 * charset declared by a byte order mark, a head meta element or an XML declaration. It rewrites
 * the meta charset values, wraps plain text in a minimal UTF-8 page, and tests whether the markup
 * refers to a content id. Both htmlDeclaredCharset and relabelHtmlCharset take their meta values
 * from metaCharsetValues, so both agree on which attributes count.
 */
#include "mapistore/html_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace mapistore {

namespace {

// Compares byte by byte through std::tolower. In the default C locale only ASCII letters fold.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Brute-force scan from `from`. A `from` that leaves no room for the needle, or an empty needle,
// gives npos.
size_t findNoCase(std::string_view hay, std::string_view needle, size_t from = 0) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (equalsNoCase(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// Where the charset values of the head's meta elements are: [begin, end) offsets into the text.
std::vector<std::pair<size_t, size_t>> metaCharsetValues(std::string_view html) {
  // The head ends at the first "<body" in any case, or at the end of the text.
  std::vector<std::pair<size_t, size_t>> spans;
  size_t headEnd = findNoCase(html, "<body");
  if (headEnd == std::string_view::npos) headEnd = html.size();
  const std::string_view head = html.substr(0, headEnd);

  size_t next = 0;
  for (size_t pos; (pos = findNoCase(head, "<meta", next)) != std::string_view::npos;) {
    size_t after = pos + 5;
    next = after;
    // Skips names such as "<metadata". A bare "<meta>" is skipped too, since '>' is neither space
    // nor '/'.
    if (after < head.size() && !std::isspace(static_cast<unsigned char>(head[after])) && head[after] != '/')
      continue;  // another element whose name starts with "meta"
    // The element runs to the first '>' outside a quoted attribute value.
    size_t end = after;
    char quote = 0;
    for (; end < head.size(); ++end) {
      char c = head[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    const std::string_view tag = head.substr(pos, end - pos);
    // Finds "charset" anywhere in the element, inside content="text/html; charset=utf-8" as well
    // as in charset="utf-8". An occurrence not followed by '=' is passed over.
    for (size_t k = findNoCase(tag, "charset"); k != std::string_view::npos; k = findNoCase(tag, "charset", k + 7)) {
      size_t v = k + 7;
      while (v < tag.size() && std::isspace(static_cast<unsigned char>(tag[v]))) ++v;
      if (v >= tag.size() || tag[v] != '=') continue;
      ++v;
      while (v < tag.size() && std::isspace(static_cast<unsigned char>(tag[v]))) ++v;
      // Skips one opening quote. The value then stops at any quote, ';', '>', '/' or white space.
      // For example, charset='utf-8' gives "utf-8".
      if (v < tag.size() && (tag[v] == '"' || tag[v] == '\'')) ++v;
      size_t e = v;
      while (e < tag.size()) {
        char c = tag[e];
        if (c == '"' || c == '\'' || c == ';' || c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c)))
          break;
        ++e;
      }
      // Offsets within `tag` become offsets into `html` by adding `pos`, since `head` starts at
      // offset 0.
      if (e > v) spans.emplace_back(pos + v, pos + e);
      // At most one span per meta element: the first "charset=" ends the search even when its
      // value is empty.
      break;
    }
    // The search resumes after this element's '>', so an attribute value containing "<meta" is not
    // scanned again.
    next = end;
  }
  return spans;
}

// The encoding named by an XML declaration (<?xml version="1.0" encoding="..."?>) at the start.
std::optional<std::string> xmlDeclaredEncoding(std::string_view html) {
  // Leading white space is allowed before "<?xml". When there is no "?>", the declaration runs to
  // the end of the text.
  size_t start = 0;
  while (start < html.size() && std::isspace(static_cast<unsigned char>(html[start]))) ++start;
  if (!equalsNoCase(html.substr(start, std::min<size_t>(5, html.size() - start)), "<?xml")) return std::nullopt;
  const std::string_view decl = html.substr(start, html.find("?>", start) - start);
  const size_t k = findNoCase(decl, "encoding");
  if (k == std::string_view::npos) return std::nullopt;
  size_t v = k + 8;
  while (v < decl.size() && std::isspace(static_cast<unsigned char>(decl[v]))) ++v;
  if (v >= decl.size() || decl[v] != '=') return std::nullopt;
  ++v;
  while (v < decl.size() && std::isspace(static_cast<unsigned char>(decl[v]))) ++v;
  if (v >= decl.size() || (decl[v] != '"' && decl[v] != '\'')) return std::nullopt;
  const size_t end = decl.find(decl[v], v + 1);
  // An unclosed or empty quoted value gives nullopt.
  if (end == std::string_view::npos || end == v + 1) return std::nullopt;
  return std::string(decl.substr(v + 1, end - v - 1));
}

}  // namespace

// Byte order marks come first, so a UTF-8 mark gives "UTF-8" whatever the meta elements say. Next
// comes the first meta value, then the XML declaration.
std::optional<std::string> htmlDeclaredCharset(std::string_view html) {
  if (html.starts_with("\xEF\xBB\xBF")) return "UTF-8";
  if (html.starts_with("\xFF\xFE")) return "UTF-16LE";
  if (html.starts_with("\xFE\xFF")) return "UTF-16BE";
  auto spans = metaCharsetValues(html);
  if (!spans.empty()) return std::string(html.substr(spans[0].first, spans[0].second - spans[0].first));
  return xmlDeclaredEncoding(html);
}

// Replaces each meta charset value in place and keeps the quotes around it. For example,
// charset="iso-8859-1" with "utf-8" becomes charset="utf-8". The spans come in ascending order,
// which the copy loop relies on.
std::string relabelHtmlCharset(std::string_view html, const std::string& charset) {
  auto spans = metaCharsetValues(html);
  if (spans.empty()) return std::string(html);
  std::string out;
  out.reserve(html.size() + spans.size() * charset.size());
  size_t last = 0;
  for (auto [b, e] : spans) {
    out.append(html.substr(last, b - last));
    out.append(charset);
    last = e;
  }
  out.append(html.substr(last));
  return out;
}

// Only & < > " are escaped, and every other byte is copied unchanged under the utf-8 declaration.
// pre-wrap keeps the line breaks and spaces of the text.
std::string plainTextAsHtml(std::string_view text) {
  std::string out =
      "<!DOCTYPE html>\n<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
      "</head>\n<body>\n"
      "<pre style=\"white-space: pre-wrap; overflow-wrap: break-word; font-family: sans-serif; margin: 0\">";
  out.reserve(out.size() + text.size() + text.size() / 16 + 32);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  out += "</pre>\n</body>\n</html>\n";
  return out;
}

// Matches the id case-insensitively after any "cid:". For example, src="cid:logo@x" matches
// "logo@x" because the next character is '"'. An empty id never matches.
bool htmlReferencesCid(std::string_view html, std::string_view contentId) {
  if (contentId.empty()) return false;
  for (size_t pos = findNoCase(html, "cid:"); pos != std::string_view::npos; pos = findNoCase(html, "cid:", pos + 4)) {
    std::string_view rest = html.substr(pos + 4);
    if (rest.size() < contentId.size() || !equalsNoCase(rest.substr(0, contentId.size()), contentId)) continue;
    // The reference must end with the id: "cid:a" does not refer to the resource "ab".
    if (rest.size() == contentId.size()) return true;
    char next = rest[contentId.size()];
    if (next == '"' || next == '\'' || next == ')' || next == '>' || next == '#' || next == '?' ||
        std::isspace(static_cast<unsigned char>(next)))
      return true;
  }
  return false;
}

}  // namespace mapistore
