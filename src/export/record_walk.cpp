#include "export/record_walk.h"

#include <deque>
#include <future>

#include "export/writer_lanes.h"

namespace mailvert {

namespace {

// A message whose output is being made.
struct InHand {
  std::shared_ptr<ST_OST_FILE> record;
  MessageWork work;
  std::future<MessageOutcome> made;  // when its make runs on a lane
};

// `make`, with anything it throws turned into a failed message.
MessageOutcome Guarded(const std::function<MessageOutcome()>& make) {
  try {
    return make();
  } catch (const std::exception& e) {
    return MessageOutcome::failed(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return MessageOutcome::failed(QStringLiteral("an unknown error"));
  }
}

// Logs and counts one message's outcome; false when it ends the run.
bool Report(PstSession& s, ExportResult& result, const ST_OST_FILE& record, const MessageOutcome& outcome) {
  switch (outcome.kind) {
    case MessageOutcome::Written:
      s.AppendLogLine(ProcessedLogLine(record.subject));
      for (const auto& note : outcome.notes) s.AppendLogLine(QStringLiteral("  ") + note + QStringLiteral("."));
      ++result.written;
      if (!outcome.notes.isEmpty()) ++result.incomplete;  // written, but not whole
      break;
    case MessageOutcome::Skipped:
      s.AppendLogLine(NotWrittenLogLine(record.subject, outcome.reason));
      ++result.skipped;
      break;
    case MessageOutcome::Failed:
      s.AppendErrorLine(NotWrittenLogLine(record.subject, outcome.reason));
      ++result.failed;
      if (!outcome.fatal.isEmpty()) {
        result.aborted = true;
        result.abortReason = outcome.fatal;
        return false;
      }
      break;
  }
  s.StepProgress();
  return true;
}

}  // namespace

bool WalkRecords(PstSession& s, ExportResult& result, const QList<std::shared_ptr<ST_OST_FILE>>& records,
                 const std::function<MessageWork(ST_OST_FILE&)>& plan, WriterLanes* lanes) {
  if (result.stopped || result.aborted) return false;
  auto stopAsked = [&] {
    s.WaitWhileHeld();  // while the user is asked whether to stop, nothing more is begun
    return s.StopRequested();
  };
  auto logStop = [&] {
    s.AppendLogLine(StoppedLogLine());
    result.stopped = true;
  };
  // A stop asked for between two pieces ends the run also when the next piece is empty.
  if (records.isEmpty() && stopAsked()) {
    logStop();
    return false;
  }
  result.queued += records.size();

  std::deque<InHand> window;
  // Enough messages in hand that no lane waits for the oldest one to be reported.
  const size_t depth = lanes ? 2 * size_t(lanes->lanes()) : 0;
  bool ended = false;  // stopped, or a failure ended the run
  // The oldest message in hand: stored and reported, unless the run ends before it. Whatever its
  // make did stays in memory until then, so a message not reported leaves nothing behind.
  auto settleOldest = [&] {
    InHand m = std::move(window.front());
    window.pop_front();
    MessageOutcome outcome = m.work.outcome ? std::move(*m.work.outcome) : m.made.get();
    if (ended) return;
    if (m.work.store && stopAsked()) {
      ended = true;
      logStop();
      return;
    }
    if (m.work.store && outcome.kind == MessageOutcome::Written) {
      MessageOutcome made = std::move(outcome);
      outcome = Guarded([&] { return m.work.store(std::move(made)); });
    }
    if (!Report(s, result, *m.record, outcome)) ended = true;
  };

  for (const auto& record : records) {
    if (stopAsked()) {
      // The messages in hand are not written.
      while (!window.empty()) settleOldest();
      if (!ended) logStop();
      return false;
    }
    if (!record) continue;
    InHand m{record, plan(*record), {}};
    if (!m.work.outcome) {
      if (!m.work.make)
        m.work.outcome = MessageOutcome::written({});
      else if (lanes)
        m.made = lanes->run<MessageOutcome>([make = std::move(m.work.make)] { return Guarded(make); });
      else
        m.work.outcome = Guarded(m.work.make);
    }
    window.push_back(std::move(m));
    while (window.size() > depth && !ended) settleOldest();
    if (ended) {
      while (!window.empty()) settleOldest();
      return false;
    }
  }
  while (!window.empty()) settleOldest();
  return !ended;
}

}  // namespace mailvert
