/*
 * Implements the hold that lets the user interface pause the writer before its next message, and
 * the session's creation, teardown and null-safe reporting. Hold and Release come from the
 * interface side and WaitWhileHeld from the worker, all under one mutex; waiting_ lets the
 * interface see that the worker has actually paused.
 */
#include "export/pst_session.h"

#include <exception>

#include "platform/prompts.h"

namespace mailvert {

void RunHold::Hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void RunHold::Release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Notifying after the lock is released lets the woken worker take the mutex at once.
  released_.notify_all();
}

void RunHold::WaitWhileHeld() {
  std::unique_lock lock(mutex_);
  if (!held_) return;
  waiting_ = true;
  // The predicate rechecks held_, so a spurious wakeup, or a Hold that comes before the worker
  // wakes, keeps it waiting.
  released_.wait(lock, [this] { return !held_; });
  waiting_ = false;
}

bool RunHold::WorkerWaiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

PstSession::PstSession() {
  try {
    session = mapistore::facade::Session::create();
  } catch (const mapistore::StoreError& e) {
    prompts().inform(QString::fromStdString(e.what()));
  } catch (const std::exception& e) {
    prompts().inform(QString::fromStdString(e.what()) + "::12");
  } catch (...) {
    prompts().inform(QStringLiteral("::13"));
  }
}

PstSession::PstSession(std::shared_ptr<mapistore::facade::Session> s) : session(std::move(s)) {}

PstSession::~PstSession() {
  // The store goes before the session; a store that was never completed is discarded with it.
  store.reset();
  session.reset();
  log = nullptr;
  progressBar = nullptr;
}

void PstSession::AppendLogLine(const QString& text) const {
  if (log) log->AppendLogLine(text);
}

void PstSession::AppendErrorLine(const QString& text) const {
  if (log) log->AppendErrorLine(text);
}

void PstSession::StepProgress() const {
  if (progressBar) progressBar->step();
}

}  // namespace mailvert
