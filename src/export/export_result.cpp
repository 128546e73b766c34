/*
 * Builds the log and summary texts that the writers use. Every reason passes through sentence, so
 * it ends in exactly one full stop.
 */
#include "export/export_result.h"

namespace mailvert {

namespace {
// Trailing full stops, spaces and line breaks are stripped; "disk full.\r\n" becomes "disk full",
// and the caller adds the single full stop.
QString sentence(QString text) {
  while (text.endsWith('.') || text.endsWith(' ') || text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
  return text;
}
}  // namespace

QString ProcessedLogLine(const QString& subject) {
  return QStringLiteral("\"") + subject + QStringLiteral("\" processed.\r\n");
}

QString NotWrittenLogLine(const QString& subject, const QString& reason) {
  return QStringLiteral("\"") + subject + QStringLiteral("\" not written: ") + sentence(reason) +
         QStringLiteral(".\r\n");
}

QString StoppedLogLine() { return QStringLiteral("The process has been stopped by user."); }

QString AbortedLogLine(const QString& reason) {
  return QStringLiteral("The conversion has been ended early: ") + sentence(reason) +
         QStringLiteral(". What was written before stays valid.");
}

QString NotWrittenSummaryLine(int64_t count) { return QStringLiteral("%1 message(s) not written.").arg(count); }

QString IncompleteSummaryLine(int64_t count) {
  return QStringLiteral("%1 message(s) not written completely.").arg(count);
}

}  // namespace mailvert
