#pragma once
// Turning what the engine hands out into text: trimming, the subject's prefix marker, HTML bodies
// in whatever charset they were written.
#include <QByteArray>
#include <QString>

namespace mailvert {

// Removes white space at the end, then at the start: space, tab, line feed, vertical tab, form
// feed, carriage return and the other Unicode spaces, except the no-break ones.
QString TrimWhiteSpace(const QString& text);

// A PST subject may start with a marker: the character U+0001 and one character giving the
// length of the prefix ("RE: "). Returns the subject without the marker (and trimmed again).
QString StripSubjectPrefix(const QString& subject);

// The iconv name for a Windows code page (65001 "UTF-8", 1252 "CP1252", 50220 "ISO-2022-JP"...) from
// the store component's table; empty for 0 or a negative value.
QByteArray CharsetForCodePage(int codePage);

// Decodes `bytes` from `charset` with iconv. Strict: false (and nothing in *out) when the charset
// is unknown or the bytes are not valid in it.
bool DecodeCharset(const QByteArray& bytes, const QByteArray& charset, QString* out);

// An HTML body: by the charset it declares, else by `internetCodePage`, else as UTF-8 when the
// bytes are valid UTF-8, else as Windows-1252 (bytes it leaves undefined become U+FFFD).
QString DecodeHtmlBody(const QByteArray& bytes, int internetCodePage);

}  // namespace mailvert
