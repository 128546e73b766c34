#pragma once
// Turns one message record into a store item: every writer (PST, EML, MSG, the preview) fills its
// items here, so all outputs carry the same properties.
#include <QString>
#include <QStringList>
#include <optional>

#include "export/body_charset.h"
#include "export/pst_session.h"
#include "mailbox/records.h"
#include "mapistore/property.h"
#include "mapistore/session/session.h"

namespace mailvert {

// What FillItem could not carry over completely (an incomplete body, missing or incomplete
// attachment files). The item is filled all the same; the caller reports these, and counts the
// message as not written completely.
struct FillNotes {
  QStringList problems;
};

// Copies `record` onto the empty `item`. Relabels the record's HTML body (FixHtmlCharset) in
// place. Throws mapistore::StoreError when the store component refuses a value.
FillNotes FillItem(mapistore::facade::Item& item, ST_OST_FILE& record, CharsetMode mode);


}  // namespace mailvert
