#include "export/record_walk.h"

namespace mailvert {

bool WalkRecords(PstSession& s, ExportResult& result, const QList<std::shared_ptr<ST_OST_FILE>>& records,
                 const std::function<MessageOutcome(ST_OST_FILE&)>& write) {
  if (result.stopped || result.aborted) return false;
  auto stopped = [&] {
    s.WaitWhileHeld();  // while the user is asked whether to stop, nothing more is written
    if (!s.StopRequested()) return false;
    s.AppendLogLine(StoppedLogLine());
    result.stopped = true;
    return true;
  };
  // A stop asked for between two pieces ends the run also when the next piece is empty.
  if (records.isEmpty() && stopped()) return false;
  result.queued += records.size();
  for (const auto& record : records) {
    if (stopped()) return false;
    if (!record) continue;
    const MessageOutcome outcome = write(*record);
    switch (outcome.kind) {
      case MessageOutcome::Written:
        s.AppendLogLine(ProcessedLogLine(record->subject));
        for (const auto& note : outcome.notes) s.AppendLogLine(QStringLiteral("  ") + note + QStringLiteral("."));
        ++result.written;
        if (!outcome.notes.isEmpty()) ++result.incomplete;  // written, but not whole
        break;
      case MessageOutcome::Skipped:
        s.AppendLogLine(NotWrittenLogLine(record->subject, outcome.reason));
        ++result.skipped;
        break;
      case MessageOutcome::Failed:
        s.AppendErrorLine(NotWrittenLogLine(record->subject, outcome.reason));
        ++result.failed;
        if (!outcome.fatal.isEmpty()) {
          result.aborted = true;
          result.abortReason = outcome.fatal;
          return false;
        }
        break;
    }
    s.StepProgress();
  }
  return true;
}

}  // namespace mailvert
