#pragma once
// Which items an output takes, by message class: a PST takes items of every class, an MSG file
// holds any item too; an EML tree takes e-mail as EML and, besides it, contacts as vCards,
// calendar items and tasks as iCalendar and other items as MSG. "Include calendar, contacts and
// tasks" (allItems) decides whether items other than e-mail are written.
#include <QString>

namespace mailvert {

enum class OutputFormat { Pst, Eml, Msg };

// An e-mail by its class: IPM.Note and its kinds (IPM.Note.SMIME, ...), and reports (REPORT.*).
bool IsMailClass(const QString& messageClass);

// Why an item of `messageClass` is not written to `format`, for the log; empty when it is written.
//   EML: every class with allItems; otherwise only IPM.Note (whole text, any letter case).
//   MSG: every class with allItems; otherwise only IPM.Note.
//   PST: every class with allItems; otherwise e-mails (IsMailClass).
QString LeftOutReason(const QString& messageClass, OutputFormat format, bool allItems);

}  // namespace mailvert
