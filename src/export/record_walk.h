#pragma once
// The walk over queued records that every writer run shares: the stop flag before each message,
// one log line per message, the counts, the progress step, and the end of the run when a failure
// leaves the output unable to take any more.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "export/export_result.h"
#include "export/pst_session.h"
#include "mailbox/records.h"

namespace mailvert {

// What writing one message came to.
struct MessageOutcome {
  enum Kind { Written, Skipped, Failed };
  Kind kind = Written;
  QString reason;     // Skipped, Failed: why, for the log
  QStringList notes;  // Written: what could not be carried over completely
  QString fatal;      // Failed: why no further message can be written (ends the run), or empty

  static MessageOutcome written(QStringList notes) { return {Written, QString(), std::move(notes), QString()}; }
  static MessageOutcome skipped(QString reason) { return {Skipped, std::move(reason), {}, QString()}; }
  static MessageOutcome failed(QString reason, QString fatal = QString()) {
    return {Failed, std::move(reason), {}, std::move(fatal)};
  }
};

class WriterLanes;

// One message's writing in up to three steps. The plan (on the walking thread, in queue order) does
// what depends on that order: numbering, paths, what is left out. `make` builds the output and may
// run on a writer lane beside the next messages' `make`; `store`, when given, runs on the walking
// thread in queue order with make's outcome once that is Written (storing the made item in the
// one output file), and its outcome is the message's.
struct MessageWork {
  std::optional<MessageOutcome> outcome;  // decided by the plan: nothing to make
  std::function<MessageOutcome()> make;
  std::function<MessageOutcome(MessageOutcome made)> store;
};

// Writes `records` one by one as `plan` says, reporting to the session's log and progress bar and
// counting into `result`. False once the run has ended: stopped by the user (logged), or a failure
// that ends it (the message's line is logged and `result` says why; the summary is the writer's).
// With `lanes` the `make` steps of a few consecutive messages run side by side; the log, the counts,
// the progress and the `store` steps still follow the queue's order. Before storing each message
// the walk waits while the run is held, and stops when asked: messages in hand whose store has not
// run are then dropped unreported, so what is in the output is exactly what the log reports. After
// a failure that ends the run nothing more is stored either. A message without a `store` step is
// written by its `make` and is always reported.
bool WalkRecords(PstSession& session, ExportResult& result, const QList<std::shared_ptr<ST_OST_FILE>>& records,
                 const std::function<MessageWork(ST_OST_FILE&)>& plan, WriterLanes* lanes = nullptr);

}  // namespace mailvert
