#pragma once
// What one writer run did, and the log texts the writers use.
#include <QString>
#include <algorithm>
#include <cstdint>

namespace mailvert {

struct ExportResult {
  int64_t queued = 0;   // records in the queue
  int64_t written = 0;  // messages written
  int64_t skipped = 0;  // not written by design (a class the format does not take)
  int64_t failed = 0;   // not written because something failed
  int64_t incomplete = 0;  // written, but without bytes the mailbox did not deliver (counted in `written`)
  bool stopped = false; // the user stopped the run
  bool aborted = false; // a failure ended the run (or it could not start)
  QString abortReason;

  // Every queued message that is not in the output: skipped, failed, or never reached because the
  // run was stopped or ended early.
  int64_t notWritten() const { return std::max<int64_t>(queued - written, skipped + failed); }
  bool allWritten() const { return !aborted && !stopped && failed == 0 && incomplete == 0; }
  // Messages written whole.
  int64_t writtenCompletely() const { return written - incomplete; }
};

// "\"<subject>\" processed.\r\n"
QString ProcessedLogLine(const QString& subject);
// "\"<subject>\" not written: <reason>.\r\n"
QString NotWrittenLogLine(const QString& subject, const QString& reason);
// "The process has been stopped by user."
QString StoppedLogLine();
// The line and message when a failure ends the run.
QString AbortedLogLine(const QString& reason);
// "<n> message(s) not written." when some were not.
QString NotWrittenSummaryLine(int64_t count);
// "<n> message(s) not written completely." when some lack bytes the mailbox did not deliver.
QString IncompleteSummaryLine(int64_t count);

}  // namespace mailvert
