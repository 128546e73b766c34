#pragma once
// The charset an item's text and HTML body are written in: the mode each output asks for, the
// HTML body's bytes and code page, and its charset declaration made to agree with them. Which
// charset an HTML text declares is read by mapistore/html_text.h, code pages come from
// mapistore/codepages.h.
#include <QByteArray>
#include <QString>

#include "mailbox/records.h"

namespace mailvert {

// How the text encoding of an item and of its HTML body is declared.
enum class CharsetMode : int {
  None = 0,    // PST copy: the body keeps the charset it declares
  Latin1 = 1,  // EML export, preview: iso-8859-1 (28591), or UTF-8 when the text does not fit it
  Utf8 = 2,    // MSG export: utf-8 (65001)
};

constexpr int kCodePageLatin1 = 28591;
constexpr int kCodePageUtf8 = 65001;

// The mode a record is written in: Latin1 becomes Utf8 when any of its texts (body, subject,
// addresses, recipients, attachment names) does not fit Latin-1; the other modes stay.
CharsetMode EffectiveCharsetMode(const ST_OST_FILE& record, CharsetMode mode);

// Rewrites the charset that the head of an HTML body declares, as the mode asks: the value
// between the first "charset=" and the first "\"></head>" is replaced everywhere in the body by
// "iso-8859-1" (Latin1) or "utf-8" (Utf8); mode None changes nothing.
void FixHtmlCharset(CharsetMode mode, QString& body);

// The code page and bytes of an HTML body. Chooses the charset the mode asks for (None: the
// charset the body declares, else `recordCodePage`); when the text does not fit it, UTF-8. The
// body's own charset declaration is made to agree with the bytes.
struct EncodedHtml {
  int codePage = kCodePageUtf8;
  QByteArray bytes;
};
EncodedHtml EncodeHtmlBody(QString& body, CharsetMode mode, int recordCodePage);

}  // namespace mailvert
