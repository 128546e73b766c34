#pragma once
// What an RTF body holds as HTML or plain text. Mail programs keep an HTML or plain body that they had
// to turn into RTF inside that RTF ("encapsulated": \fromhtml1 or \fromtext in the header), so it can
// be taken back out exactly; other RTF is shown as the text a reader sees.
#include <optional>
#include <string>
#include <string_view>

namespace mapistore::rtf {

enum class RtfBodyKind {
  Native,  // RTF of its own
  Html,    // HTML encapsulated in RTF (\fromhtml1)
  Text,    // plain text encapsulated in RTF (\fromtext)
};

// The kind of `rtf`, judged by the control words of its header (those before the document's first
// text). Text that is not RTF at all counts as Native.
RtfBodyKind classifyRtf(std::string_view rtf);

// The HTML encapsulated in `rtf`, as UTF-8; nullopt when `rtf` does not encapsulate HTML. Escaped
// bytes are decoded by the document's code page (inside markup) or by the current font's (in text).
// The HTML may still declare its original charset in a <meta> element.
std::optional<std::string> htmlFromRtf(std::string_view rtf);

// The plain text of `rtf` as UTF-8 with CRLF line ends: the encapsulated text of text-encapsulated
// RTF; for other RTF the text a reader sees, without font, colour and style tables, pictures, field
// instructions, optional destinations and hidden text. Paragraphs and line breaks become CRLF, tabs
// and table cells a tab.
std::string textFromRtf(std::string_view rtf);

}  // namespace mapistore::rtf
