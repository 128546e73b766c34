#pragma once
// The conversion worker: carries out one save request, on a thread of its own, while the user
// interface shows progress and takes the Stop command.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "export/export_result.h"
#include "export/progress.h"
#include "export/pst_session.h"
#include "saveflow/save_job.h"

namespace mailvert {

// What a run works with: the owner (the progress view, or the command line) fills in the save
// request, the log, the progress bar and the busy flag; the run's PstSession is kept here after the
// run and replaced at the start of the next one.
class ConversionContext {
 public:
  SaveJob job;
  ProcessLog* log = nullptr;                       // not owned
  ProgressSink* progress = nullptr;                // not owned
  std::atomic<bool>* conversionRunning = nullptr;  // the main frame's busy flag; not owned
  // Makes the run's session; by default a PstSession with the store component.
  std::function<std::unique_ptr<PstSession>()> makeSession;

  // What the last run did and where its output is (the PST file, or the export root).
  ExportResult result;
  QString outputPath;

  // The Stop command: sets the stop flag of the current run's session, if there is one.
  void RequestStop();
  // Replaces the session (the start of a run); the previous one is destroyed first.
  PstSession& ResetSession();
  PstSession* session() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<PstSession> session_;
};

// Runs one conversion of the ExportQueue as `context.job` asks, on the calling thread.
void RunConversion(ConversionContext& context);

// Starts RunConversion on a worker thread and waits for it when destroyed (or on Join).
class ConversionWorker {
 public:
  ~ConversionWorker();
  void Start(ConversionContext& context);
  void Join();
  bool Joinable() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

}  // namespace mailvert
