#pragma once
// What the preview shows of an item other than e-mail, read from its stored property set: for an
// appointment or meeting its time, place, organizer, attendees and recurrence; for a contact its
// name, e-mail addresses, phones and company; for a task its dates and status. Each field is a
// caption and a text; fields the item does not hold are left out.
#include <QList>
#include <QString>

#include "mailbox/records.h"

namespace mailvert {

struct ItemField {
  QString caption;  // "When", "Where", "E-mail", "Due", ...
  QString text;
};

// The fields of `record` (read whole) by its class; empty for e-mail and for items read without
// their property set.
QList<ItemField> ItemSummary(const ST_OST_FILE& record);

}  // namespace mailvert
