#pragma once
// Small HTML chores: the charset an HTML text declares for itself (the one place that reads it, for
// the writers and the mailbox reader alike), rewriting that declaration, showing plain text as
// HTML, and finding cid: references.
#include <optional>
#include <string>
#include <string_view>

namespace mapistore {

// The charset an HTML document declares: its byte order mark ("UTF-8", "UTF-16LE", "UTF-16BE"), else
// the first <meta charset> or <meta http-equiv content="...; charset=..."> in the document's head,
// else the encoding of an XML declaration at its start; nullopt when there is none.
std::optional<std::string> htmlDeclaredCharset(std::string_view html);

// Every charset declaration of the head's <meta> elements rewritten to `charset`; the rest of the text
// is left as it is. Documents without a declaration are returned unchanged.
std::string relabelHtmlCharset(std::string_view html, const std::string& charset);

// A complete HTML document showing `text` (UTF-8) as preformatted, wrapped text, markup escaped.
// Its meta element declares "utf-8"; relabel it when writing it in another charset.
std::string plainTextAsHtml(std::string_view text);

// True when the HTML refers to "cid:<contentId>" (compared without regard to case).
bool htmlReferencesCid(std::string_view html, std::string_view contentId);

}  // namespace mapistore
