/*
 * Classifies items by message class: IsMailClass tells e-mail from other items, and LeftOutReason
 * gives the log text for an item a format does not take, which is empty when the item is written.
 */
#include "export/item_classes.h"

namespace mailvert {

bool IsMailClass(const QString& messageClass) {
  // No class at all is taken for an e-mail, as the writers store one without a class.
  if (messageClass.isEmpty()) return true;
  // The comparison ignores case, so "ipm.note.smime" and "REPORT.IPM.Note.NDR" match, while
  // "IPM.Notes" does not, because the prefix needs its dot.
  return messageClass.compare(QLatin1String("IPM.Note"), Qt::CaseInsensitive) == 0 ||
         messageClass.startsWith(QLatin1String("IPM.Note."), Qt::CaseInsensitive) ||
         messageClass.startsWith(QLatin1String("REPORT."), Qt::CaseInsensitive);
}

QString LeftOutReason(const QString& messageClass, OutputFormat format, bool allItems) {
  const bool note = messageClass.compare(QLatin1String("IPM.Note"), Qt::CaseInsensitive) == 0;
  // An empty class reads "(none)" in the logged reason.
  const QString cls = messageClass.isEmpty() ? QStringLiteral("(none)") : messageClass;
  switch (format) {
    case OutputFormat::Eml:
      if (allItems || note) return QString();
      return QStringLiteral("items of class %1 are not exported as EML (calendar, contacts and tasks not included)").arg(cls);
    case OutputFormat::Msg:
      if (allItems || note) return QString();
      break;
    case OutputFormat::Pst:
      if (allItems || IsMailClass(messageClass)) return QString();
      break;
  }
  return QStringLiteral("items of class %1 are left out (calendar, contacts and tasks not included)").arg(cls);
}

}  // namespace mailvert
