#pragma once
// What one conversion run needs from the store component: the session, the PST store opened in it,
// the log and progress bar to report to, and the run's stop flag.
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "export/progress.h"
#include "mapistore/session/session.h"

namespace mailvert {

// Lets the user interface hold a run before its next message, for as long as it asks the user
// whether to stop it. The worker waits in WaitWhileHeld; Release lets it go on.
class RunHold {
 public:
  void Hold();
  void Release();
  // Worker: returns at once unless held, else when released.
  void WaitWhileHeld();
  // True while the worker waits in WaitWhileHeld.
  bool WorkerWaiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool waiting_ = false;
};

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
  RunHold* hold = nullptr;             // not owned; the run's owner may hold it before a message

  // Null-safe shortcuts for the writers.
  void AppendLogLine(const QString& text) const;
  void AppendErrorLine(const QString& text) const;
  void StepProgress() const;
  bool StopRequested() const { return stopFlag.load(); }
  // Waits while the run's owner holds the run (before the next message).
  void WaitWhileHeld() const {
    if (hold) hold->WaitWhileHeld();
  }
};

}  // namespace mailvert
