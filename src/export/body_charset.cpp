/*
 * Chooses the bytes and code page an HTML body is written in, and keeps the body's charset
 * declaration in agreement with them. EncodeHtmlBody starts from the mode's fixed charset, or for
 * mode None from the declared charset and then the record's code page. It falls back to UTF-8 when
 * no earlier choice can encode the text. EffectiveCharsetMode decides beforehand whether Latin1
 * can stay, and FixHtmlCharset rewrites a declaration by plain string search. The mapistore
 * helpers take std::string, so the QString body is converted to UTF-8 and back around each call.
 */
#include "export/body_charset.h"

#include <QStringEncoder>
#include <optional>
#include <string>

#include "mapistore/codepages.h"
#include "mapistore/html_text.h"

namespace mailvert {

namespace {

const QString kLatin1Label = QStringLiteral("iso-8859-1");
const QString kUtf8Label = QStringLiteral("utf-8");

std::string utf8(const QString& s) { return s.toStdString(); }

// The charset the head of an HTML body declares ("" when none).
QString declaredCharset(const QString& html) {
  return QString::fromStdString(mapistore::htmlDeclaredCharset(utf8(html)).value_or(std::string()));
}

// Makes every charset declaration in the head of an HTML body name `charset`.
void relabel(QString& html, const QString& charset) {
  const std::string before = utf8(html);
  std::string after = mapistore::relabelHtmlCharset(before, utf8(charset));
  // The body is reassigned only when a declaration was actually rewritten.
  if (after != before) html = QString::fromStdString(after);
}

std::optional<QByteArray> encodeIn(const QString& text, const QString& charset) {
  if (charset.compare(kUtf8Label, Qt::CaseInsensitive) == 0 || charset.compare("utf8", Qt::CaseInsensitive) == 0)
    return text.toUtf8();
  QStringEncoder enc(charset.toLatin1().constData());
  // An unknown charset name, or a text with a character the encoder cannot represent, yields
  // nullopt. The caller then moves on to its next choice.
  if (!enc.isValid()) return std::nullopt;
  QByteArray out = enc.encode(text);
  if (enc.hasError()) return std::nullopt;
  return out;
}

// UTF-16 and UTF-32: an HTML body is not stored in them.
bool wideCodePage(int cp) { return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001; }

}  // namespace

EncodedHtml EncodeHtmlBody(QString& body, CharsetMode mode, int recordCodePage) {
  EncodedHtml out;
  if (mode == CharsetMode::Latin1) {
    relabel(body, kLatin1Label);
    out.codePage = kCodePageLatin1;
    out.bytes = body.toLatin1();
    return out;
  }
  if (mode == CharsetMode::None) {
    // Keep the declared charset when it can hold the text; else the message's code page.
    QString declared = declaredCharset(body);
    // A declared charset whose code page is unknown (0) or wide is skipped. A usable one that
    // encodes the whole text keeps the body exactly as it is, declaration included.
    int cp = declared.isEmpty() ? 0 : mapistore::codePageForCharset(utf8(declared));
    if (cp != 0 && !wideCodePage(cp)) {
      if (auto bytes = encodeIn(body, declared)) {
        out.codePage = cp;
        out.bytes = *bytes;
        return out;
      }
    }
    if (recordCodePage != 0 && !wideCodePage(recordCodePage)) {
      QString name = QString::fromStdString(mapistore::charsetForCodePage(recordCodePage));
      if (!name.isEmpty()) {
        // Relabelling happens on a copy that is written back to body only once encoding succeeds.
        // A failed attempt therefore leaves the body as it came for the UTF-8 fallback. A body
        // that declares nothing is not given a declaration here.
        QString relabelled = body;
        if (!declared.isEmpty()) relabel(relabelled, name);
        if (auto bytes = encodeIn(relabelled, name)) {
          body = relabelled;
          out.codePage = recordCodePage;
          out.bytes = *bytes;
          return out;
        }
      }
    }
  }
  // Reached by Utf8, and by None when neither candidate charset could encode the text.
  relabel(body, kUtf8Label);
  out.codePage = kCodePageUtf8;
  out.bytes = body.toUtf8();
  return out;
}

namespace {

bool fitsLatin1(const QString& s) {
  for (QChar c : s)
    if (c.unicode() > 0xFF) return false;
  return true;
}

}  // namespace

CharsetMode EffectiveCharsetMode(const ST_OST_FILE& r, CharsetMode mode) {
  if (mode != CharsetMode::Latin1) return mode;
  // One character above U+00FF in any of these texts, recipients or attachment names switches the
  // whole record to Utf8.
  const QString* texts[] = {&r.body, &r.htmlBody, &r.subject, &r.from, &r.to, &r.cc, &r.bcc, &r.senderName};
  for (const QString* t : texts)
    if (!fitsLatin1(*t)) return CharsetMode::Utf8;
  for (const auto& rcpt : r.recipients)
    if (!fitsLatin1(rcpt.displayName) || !fitsLatin1(rcpt.emailAddress)) return CharsetMode::Utf8;
  for (const auto& a : r.attachments())
    if (!fitsLatin1(a.name)) return CharsetMode::Utf8;
  return mode;
}


void FixHtmlCharset(CharsetMode mode, QString& body) {
  if (body.isEmpty()) return;
  int end = body.indexOf(QStringLiteral("\"></head>"));
  if (end < 0) return;
  int at = body.left(end).indexOf(QStringLiteral("charset="));
  if (at < 0) return;
  // at + 8 skips the eight characters of charset=. An empty value between it and the closing
  // marker leaves the body as it is.
  QString declared = body.mid(at + 8, end - (at + 8));
  if (declared.isEmpty()) return;
  if (mode == CharsetMode::Latin1)
    body.replace(declared, kLatin1Label);
  else if (mode == CharsetMode::Utf8)
    body.replace(declared, kUtf8Label);
}


}  // namespace mailvert
