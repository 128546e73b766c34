#pragma once
// A vCard 4.0 text (RFC 6350): content lines in UTF-8, text values escaped, every line folded at
// 75 octets without splitting a character, CRLF line ends.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mailvert {

class VCard {
 public:
  // A text value (FN, TITLE, NOTE, EMAIL, TEL, ...): backslash, comma, semicolon and line breaks
  // are escaped. `params` is the parameter text after the name, e.g. "TYPE=work" (no leading ';').
  // Nothing is added for an empty value.
  void addText(const char* name, const QString& value, const char* params = nullptr);
  // The same, written also when the value is empty (FN, which a vCard must have).
  void addRequiredText(const char* name, const QString& value);
  // A value of components separated by ';' (N, ADR, ORG), each component escaped. Nothing is added
  // when every component is empty.
  void addStructured(const char* name, const QStringList& components, const char* params = nullptr);
  // A list of text values separated by ',' (CATEGORIES, NICKNAME). Empty values are dropped.
  void addList(const char* name, const QStringList& values, const char* params = nullptr);
  // A value written as it is (a date, a URI) with its control characters removed.
  void addRaw(const char* name, const QString& value, const char* params = nullptr);

  bool isEmpty() const { return lines_.isEmpty(); }
  // BEGIN:VCARD, VERSION:4.0, the lines added, END:VCARD; folded, CRLF line ends.
  QByteArray text() const;

 private:
  void addLine(const char* name, const char* params, const QString& value);
  QList<QByteArray> lines_;
};

// A text value escaped for a content line.
QString EscapeVCardText(const QString& value);
// One content line (UTF-8, no line end) folded at 75 octets: CRLF and a space before each
// continuation; a multi-byte character is never split. Ends with CRLF.
QByteArray FoldContentLine(const QByteArray& line);

}  // namespace mailvert
