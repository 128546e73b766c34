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

// Whether FillItem copies the stored property sets a record carries (PST and MSG output: the whole
// message) or writes only the record's fields (EML and the preview, made from the fields).
enum class StoredProperties { Copy, Leave };

// Copies `record` onto the empty `item`: with StoredProperties::Copy and a record read whole, first
// every stored property of the message, its recipient rows and its attachments (see
// export/property_copy.h for what is left out), then the record's fields on top. Relabels the
// record's HTML body (FixHtmlCharset) in place. Throws mapistore::StoreError when the store
// component refuses a value.
FillNotes FillItem(mapistore::facade::Item& item, ST_OST_FILE& record, CharsetMode mode,
                   StoredProperties stored = StoredProperties::Copy);


}  // namespace mailvert
