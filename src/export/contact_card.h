#pragma once
// A contact item as a vCard 4.0: names, organisation, e-mail addresses, telephone numbers, postal
// addresses, web pages, birthday and anniversary, categories and the notes, read from the item's
// stored properties (the contact properties and the PSETID_Address named properties).
#include <QByteArray>

#include "mailbox/records.h"

namespace mailvert {

// Whether an item of this class is written as a vCard (IPM.Contact and its kinds).
bool IsContactClass(const QString& messageClass);

// The vCard text of `record` (read whole: its property set), UTF-8 with CRLF line ends.
QByteArray ContactVCard(const ST_OST_FILE& record);

}  // namespace mailvert
