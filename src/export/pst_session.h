#pragma once
// What one conversion run needs from the store component: the session, the PST store opened in it,
// the log and progress bar to report to, and the run's stop flag.
#include <QString>
#include <atomic>
#include <memory>

#include "export/progress.h"
#include "mapistore/session/session.h"

namespace mailvert {

class PstSession {
 public:
  // Creates the store session. When that fails the user is told once and `session` stays empty.
  PstSession();
  // Uses `session` as given (may be null: a run without the store component).
  explicit PstSession(std::shared_ptr<mapistore::facade::Session> session);
  ~PstSession();
  PstSession(const PstSession&) = delete;
  PstSession& operator=(const PstSession&) = delete;

  std::shared_ptr<mapistore::facade::Session> session;
  std::shared_ptr<mapistore::facade::Store> store;
  ProcessLog* log = nullptr;           // not owned
  std::atomic<bool> stopFlag{false};   // set by the user interface, read by the writer
  ProgressSink* progressBar = nullptr; // not owned

  // Null-safe shortcuts for the writers.
  void AppendLogLine(const QString& text) const;
  void StepProgress() const;
  bool StopRequested() const { return stopFlag.load(); }
};

}  // namespace mailvert
