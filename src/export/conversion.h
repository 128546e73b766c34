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
#include "export/output_names.h"
#include "export/progress.h"
#include "export/pst_session.h"
#include "mailbox/records.h"

namespace mailvert {

// Where a conversion writes: the output type, exactly "PST", "EML" or "MSG" (any other writes
// nothing), and the folder the output goes to, used as given.
struct OutputTarget {
  QString outputType;
  QString savingPath;
  // Items of every class (calendar, contacts, tasks, ...) go to the output, not only e-mails (an
  // EML tree: contacts as .vcf, calendar items and tasks as .ics, other items as .msg). Items left
  // out are logged and counted as not written.
  bool allItems = true;
};

// What a run works with: the owner (the progress view, or the command line) fills in the output
// target, the queued messages, the log, the progress bar and the busy flag; the run's PstSession is
// kept here after the run and replaced at the start of the next one.
class ConversionContext {
 public:
  OutputTarget target;
  // The messages collected for the run and the names of the folders they were collected from
  // (RunConversion; a caller that converts in pieces hands them to ConversionRun instead). Null
  // when nothing was collected.
  std::shared_ptr<const FolderContents> queue;
  ProcessLog* log = nullptr;                       // not owned
  ProgressSink* progress = nullptr;                // not owned
  std::atomic<bool>* conversionRunning = nullptr;  // the main frame's busy flag; not owned
  // Makes the run's session; by default a PstSession with the store component.
  std::function<std::unique_ptr<PstSession>()> makeSession;

  // What the last run did and where its output is (the PST file, or the export root).
  ExportResult result;
  QString outputPath;

  // The Stop command: sets the stop flag of the current run's session, if there is one, and lets
  // a held run go on to end.
  void RequestStop();
  // The Stop command's question: the run waits before its next message from HoldRun until
  // ReleaseRun, which stops it first when `stop` is set.
  void HoldRun();
  void ReleaseRun(bool stop);
  // True while a held run waits before its next message.
  bool RunWaiting() const { return hold_.WorkerWaiting(); }
  // Replaces the session (the start of a run); the previous one is destroyed first.
  PstSession& ResetSession();
  PstSession* session() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<PstSession> session_;
  RunHold hold_;
  friend class ConversionRun;
};

// Converts `context.queue` to `context.target`, on the calling thread.
void RunConversion(ConversionContext& context);

class PstCopy;
class FileExport;

// One conversion in pieces, for a caller that collects and converts folder by folder (the command
// line): Begin, then for every queued folder AddFolder and AddRecords, then End. RunConversion is
// Begin, AddFolder for every collected folder, AddRecords for the whole queue, End.
class ConversionRun {
 public:
  explicit ConversionRun(ConversionContext& context);
  ~ConversionRun();
  // Marks the run busy, empties the log, shows the progress bar (0..expectedMessages), makes the
  // run's session and opens the output: the PST store at the first free name, or the export root.
  void Begin(int64_t expectedMessages);
  // Makes the place of a queued folder in the output, also when none of its messages is written:
  // its PST folder with its container class (PST), or its directory (EML, MSG).
  void AddFolder(const OutputFolder& folder);
  // Writes queued records; false once the run has ended (stopped, or a failure that ends it).
  bool AddRecords(const QList<std::shared_ptr<ST_OST_FILE>>& records);
  // Counts queued messages that were never handed to AddRecords because the run ended before them
  // (stopped, or a failure that ends it): the summary reports them as not written.
  void AddUnreached(int64_t count);
  // Completes the output, logs the summary, hides the progress bar and clears the busy flag; the
  // outcome lands in context.result.
  void End();

 private:
  ConversionContext& ctx_;
  PstSession* session_ = nullptr;
  QString root_;
  std::unique_ptr<PstCopy> pst_;
  std::unique_ptr<FileExport> files_;
  bool begun_ = false;
  bool open_ = false;  // the output could be opened
};

// Starts RunConversion on a worker thread and waits for it when destroyed (or on Join).
class ConversionWorker {
 public:
  ~ConversionWorker();
  void Start(ConversionContext& context);
  // Starts `run` with `context` in place of RunConversion.
  void Start(ConversionContext& context, std::function<void(ConversionContext&)> run);
  void Join();
  bool Joinable() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};

}  // namespace mailvert
