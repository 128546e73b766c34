/*
 * Escapes control and bidi characters before text reaches a terminal or the log. It scans first
 * and copies the string only once such a character is found.
 */
#include "platform/safe_text.h"

namespace mailvert {

bool IsEscapedControl(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

QString EscapeControls(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && !IsEscapedControl(text.at(i).unicode())) ++i;
  if (i == text.size()) return text;  // the common case: nothing to escape
  // The clean prefix is copied once; escaping starts at the first hit.
  QString out = text.left(i);
  out.reserve(text.size() + 16);
  for (; i < text.size(); ++i) {
    // Works on UTF-16 units; every escaped range lies in the BMP, so surrogate halves pass through
    // unchanged.
    const char16_t c = text.at(i).unicode();
    if (!IsEscapedControl(c)) {
      out += QChar(c);
    } else if (c < 0x80) {
      // BEL 0x07 becomes \x07 and ESC 0x1B becomes \x1b; the hex digits are lower case.
      out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    } else {
      out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
  }
  return out;
}

QString EscapeLogLine(const QString& line) {
  qsizetype end = line.size();
  while (end > 0 && (line.at(end - 1) == QLatin1Char('\n') || line.at(end - 1) == QLatin1Char('\r'))) --end;
  // Trailing CR and LF are cut off first, else they would become \x0d and \x0a: "a\tb\r\n" yields
  // "a\x09b" followed by the original "\r\n".
  if (end == line.size()) return EscapeControls(line);
  return EscapeControls(line.left(end)) + line.mid(end);
}

}  // namespace mailvert
