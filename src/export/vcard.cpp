/*
 * Builds vCard text. Each add method escapes or cleans its value and skips it when blank. addLine
 * joins the name, the optional parameters and the UTF-8 value into one unfolded line stored in
 * lines_. text() wraps the stored lines in BEGIN, VERSION and END and folds each one, so folding
 * happens only on output.
 */
#include "export/vcard.h"

namespace mailvert {

QString EscapeVCardText(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    switch (c.unicode()) {
      case '\\': out += QLatin1String("\\\\"); break;
      case ',': out += QLatin1String("\\,"); break;
      case ';': out += QLatin1String("\\;"); break;
      case '\r':
        // A CRLF pair gives a single \n escape, not two, because the LF is skipped along with the
        // CR.
        if (i + 1 < value.size() && value.at(i + 1) == QLatin1Char('\n')) ++i;
        out += QLatin1String("\\n");
        break;
      case '\n': out += QLatin1String("\\n"); break;
      default:
        // Other control characters have no place in a content line.
        if (c.unicode() < 0x20 && c != QLatin1Char('\t')) break;
        if (c.unicode() == 0x7F) break;
        out += c;
    }
  }
  return out;
}

QByteArray FoldContentLine(const QByteArray& line) {
  QByteArray out;
  out.reserve(line.size() + line.size() / 70 * 3 + 2);
  qsizetype width = 0;  // octets on the current physical line
  for (qsizetype i = 0; i < line.size();) {
    // The length of the UTF-8 sequence starting at i.
    const auto lead = static_cast<unsigned char>(line.at(i));
    // A lead byte from 0xC0 gives 2, from 0xE0 gives 3 and from 0xF0 gives 4. A stray continuation
    // byte counts as 1, so the loop always advances.
    qsizetype n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off at the end takes only the bytes left.
    if (i + n > line.size()) n = line.size() - i;
    // With 74 octets used, a 2-byte character starts the next physical line whole rather than
    // being split.
    if (width + n > 75) {
      out += "\r\n ";
      width = 1;  // the space that starts the continuation counts
    }
    out += line.mid(i, n);
    width += n;
    i += n;
  }
  out += "\r\n";
  return out;
}

void VCard::addLine(const char* name, const char* params, const QString& value) {
  QByteArray line(name);
  if (params != nullptr && *params != '\0') {
    line += ';';
    line += params;
  }
  line += ':';
  line += value.toUtf8();
  lines_.append(line);
}

void VCard::addText(const char* name, const QString& value, const char* params) {
  // A whitespace-only value is dropped, but a kept value is escaped untrimmed.
  if (value.trimmed().isEmpty()) return;
  addLine(name, params, EscapeVCardText(value));
}

void VCard::addRequiredText(const char* name, const QString& value) {
  addLine(name, nullptr, EscapeVCardText(value.trimmed()));
}

void VCard::addStructured(const char* name, const QStringList& components, const char* params) {
  bool any = false;
  QStringList escaped;
  for (const QString& c : components) {
    // One non-blank component is enough. Blank ones still keep their ';' slots, so components stay
    // in position.
    any = any || !c.trimmed().isEmpty();
    escaped << EscapeVCardText(c);
  }
  if (any) addLine(name, params, escaped.join(QLatin1Char(';')));
}

void VCard::addList(const char* name, const QStringList& values, const char* params) {
  QStringList escaped;
  for (const QString& v : values)
    if (!v.trimmed().isEmpty()) escaped << EscapeVCardText(v);
  if (!escaped.isEmpty()) addLine(name, params, escaped.join(QLatin1Char(',')));
}

void VCard::addRaw(const char* name, const QString& value, const char* params) {
  QString clean;
  for (const QChar c : value)
    if (c.unicode() >= 0x20 && c.unicode() != 0x7F) clean += c;
  // Unlike addText, commas and semicolons are not escaped.
  if (!clean.trimmed().isEmpty()) addLine(name, params, clean);
}

QByteArray VCard::text() const {
  QByteArray out = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
  for (const QByteArray& line : lines_) out += FoldContentLine(line);
  out += "END:VCARD\r\n";
  return out;
}

}  // namespace mailvert
