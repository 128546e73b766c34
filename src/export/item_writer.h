#pragma once
// Turns one message record into a store item: every writer (PST, EML, MSG, the preview) fills its
// items here, so all outputs carry the same properties.
#include <QString>
#include <QStringList>
#include <optional>

#include "export/pst_session.h"
#include "mailbox/records.h"
#include "mapistore/property.h"
#include "mapistore/session/session.h"

namespace mailvert {

// How the text encoding of an item and of its HTML body is declared.
enum class CharsetMode : int {
  None = 0,    // PST copy: the body keeps the charset it declares
  Latin1 = 1,  // EML export, preview: iso-8859-1 (28591), or UTF-8 when the text does not fit it
  Utf8 = 2,    // MSG export: utf-8 (65001)
};

// What FillItem could not carry over completely (an incomplete body, missing or incomplete
// attachment files). The item is filled all the same; the caller reports these, and counts the
// message as not written completely.
struct FillNotes {
  QStringList problems;
};

// Copies `record` onto the empty `item`. Relabels the record's HTML body (FixHtmlCharset) in
// place. Throws mapistore::StoreError when the store component refuses a value.
FillNotes FillItem(mapistore::facade::Item& item, ST_OST_FILE& record, CharsetMode mode);

// Rewrites the charset that the head of an HTML body declares, as the mode asks: the value
// between the first "charset=" and the first "\"></head>" is replaced everywhere in the body by
// "iso-8859-1" (Latin1) or "utf-8" (Utf8); mode None changes nothing.
void FixHtmlCharset(CharsetMode mode, QString& body);

// The charset the first <meta> element of an HTML text declares ("" when none does).
QString DeclaredHtmlCharset(const QString& html);
// Makes every <meta> charset declaration of an HTML text name `charset`.
void AlignHtmlCharsetLabel(QString& html, const QString& charset);

// True when `text` can be encoded in `charset` without loss.
bool FitsCharset(const QString& text, const QString& charset);

// An OLE automation date in local time (as the mailbox reader gives it) as a FILETIME in UTC;
// nothing for an invalid value or one that is no real date (before 1900).
std::optional<mapistore::FileTime> FileTimeFromOleDate(const DateTimeValue& value);
// The reverse: a FILETIME (UTC) as an OLE automation date in local time.
DateTimeValue OleDateFromFileTime(mapistore::FileTime time);

// Writes the message of `CurrentContents` whose number is `key` to `mhtmlPath` as a web archive for
// the preview. The file is replaced only when the message is found, is of class "IPM.Note" and
// the session has the store component; otherwise it is left as it is. Failures of the store
// component are thrown (a StoreError); the file is then left as it was.
void RenderPreview(PstSession& session, const QString& mhtmlPath, const QString& key);

}  // namespace mailvert
