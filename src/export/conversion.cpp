/*
 * Carries out one save request. ConversionContext holds the run's PstSession behind a mutex, and a
 * hold that the Stop command uses to pause or stop the run. ConversionRun opens either the PST
 * store or the EML/MSG export root in Begin, passes folders and records to whichever writer it
 * opened, and moves that writer's result into the context in End. RunConversion drives one run
 * over the whole queue on the calling thread, and ConversionWorker starts it on a thread of its
 * own.
 */
#include "export/conversion.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>

#include "export/file_export.h"
#include "export/output_names.h"
#include "export/pst_export.h"
#include "platform/prompts.h"

namespace mailvert {

namespace fs = std::filesystem;

void ConversionContext::RequestStop() { ReleaseRun(true); }

void ConversionContext::HoldRun() { hold_.Hold(); }

// The stop flag is set under the mutex before the hold is released, so a held run that resumes
// already sees it.
void ConversionContext::ReleaseRun(bool stop) {
  if (stop) {
    std::lock_guard lock(mutex_);
    if (session_) session_->stopFlag = true;
  }
  hold_.Release();
}

// The old session is moved out under the lock but destroyed outside it, and makeSession also runs
// unlocked, so callers of session() only wait for the pointer swaps.
PstSession& ConversionContext::ResetSession() {
  std::unique_ptr<PstSession> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(session_);
  }
  old.reset();
  auto fresh = makeSession ? makeSession() : std::make_unique<PstSession>();
  // Even a factory that returns null leaves a session object, so the reference returned below is
  // always valid.
  if (!fresh) fresh = std::make_unique<PstSession>(nullptr);
  std::lock_guard lock(mutex_);
  session_ = std::move(fresh);
  return *session_;
}

PstSession* ConversionContext::session() const {
  std::lock_guard lock(mutex_);
  return session_.get();
}

namespace {

// Creates one directory level when nothing exists under its name; a failure is logged.
void makeDirectory(const QString& path, PstSession& s) {
  std::error_code ec;
  fs::path p(path.toStdString());
  // A symlink is checked separately because exists follows it; a dangling link would otherwise
  // look free. Whatever already has the name is never replaced.
  if (fs::exists(p, ec) || fs::is_symlink(p, ec)) {
    if (!fs::is_directory(p, ec))
      s.AppendErrorLine(QStringLiteral("The folder %1 could not be created: something else has that name").arg(path));
    return;
  }
  fs::create_directory(p, ec);
  if (ec)
    s.AppendErrorLine(QStringLiteral("The folder %1 could not be created: %2")
                        .arg(path, QString::fromLocal8Bit(ec.message().c_str())));
}

}  // namespace

ConversionRun::ConversionRun(ConversionContext& context) : ctx_(context) {}

ConversionRun::~ConversionRun() {
  if (begun_) End();
}

void ConversionRun::Begin(int64_t expectedMessages) {
  begun_ = true;
  if (ctx_.conversionRunning) *ctx_.conversionRunning = true;
  if (ctx_.log) ctx_.log->Clear();
  if (ctx_.progress) {
    ctx_.progress->setActive(true);
    ctx_.progress->setRange(0, expectedMessages);
    ctx_.progress->setPosition(0);
  }
  PstSession& s = ctx_.ResetSession();
  session_ = &s;
  s.log = ctx_.log;
  s.progressBar = ctx_.progress;
  s.hold = &ctx_.hold_;
  // Cleared before the output is opened, so a run that aborts below reports nothing from the run
  // before.
  ctx_.result = ExportResult();
  ctx_.outputPath.clear();

  const QString& type = ctx_.target.outputType;
  if (type == QStringLiteral("PST")) {
    QString path = FreePstPath(ctx_.target.savingPath);
    ctx_.outputPath = path;
    QString detail;
    QString error = CreatePstStore(s, path, &detail);
    if (!error.isEmpty()) {
      prompts().inform(error);
      if (!detail.isEmpty()) s.AppendErrorLine(error + QStringLiteral(" (") + detail + QStringLiteral(")"));
      ctx_.result.aborted = true;
      ctx_.result.abortReason = detail.isEmpty() ? error : detail;
      return;
    }
    // The run ends with no writer open: open_ stays false, so AddRecords only counts records and
    // returns false.
    if (!s.session) {
      ctx_.result.aborted = true;
      ctx_.result.abortReason = QStringLiteral("the store component is not available");
      s.AppendErrorLine(QStringLiteral("No PST file was written: the store component is not available."));
      return;
    }
    pst_ = std::make_unique<PstCopy>(s, path, ctx_.target.allItems);
    open_ = true;
  } else if (type == QStringLiteral("EML") || type == QStringLiteral("MSG")) {
    root_ = ExportRootPath(ctx_.target.savingPath);
    makeDirectory(root_, s);
    // If the export root could not be made, files go straight into the saving path.
    if (!QFileInfo(root_).isDir()) root_ = ctx_.target.savingPath;
    ctx_.outputPath = root_;
    files_ = std::make_unique<FileExport>(s, root_, type == QStringLiteral("EML") ? FileFormat::Eml : FileFormat::Msg,
                                          ctx_.target.allItems);
    open_ = true;
  }
}

void ConversionRun::AddFolder(const OutputFolder& folder) {
  if (pst_) pst_->AddFolder(folder);
  if (files_) files_->AddFolder(folder.directory);
}

bool ConversionRun::AddRecords(const QList<std::shared_ptr<ST_OST_FILE>>& records) {
  if (pst_) return pst_->Add(records);
  if (files_) return files_->Add(records);
  // With no writer, End leaves ctx_.result as it is, so these queued counts show up as not
  // written.
  ctx_.result.queued += records.size();
  return open_;
}

void ConversionRun::AddUnreached(int64_t count) {
  if (count <= 0) return;
  if (pst_) pst_->AddUnreached(count);
  else if (files_) files_->AddUnreached(count);
  else ctx_.result.queued += count;
}

void ConversionRun::End() {
  if (!begun_) return;
  // Cleared first, so the destructor does not end the run a second time.
  begun_ = false;
  if (pst_) {
    ctx_.result = pst_->Finish(true);
  } else if (files_) {
    ctx_.result = files_->Finish();
  }
  pst_.reset();
  files_.reset();
  if (ctx_.progress) ctx_.progress->setActive(false);
  if (ctx_.conversionRunning) *ctx_.conversionRunning = false;
}

void RunConversion(ConversionContext& ctx) {
  // The local copy keeps the queue alive for the whole run, even if ctx.queue is replaced
  // meanwhile.
  const std::shared_ptr<const FolderContents> queue = ctx.queue;
  ConversionRun run(ctx);
  run.Begin(queue ? queue->records.size() : 0);
  // Folders the collection could not read completely are named before the messages.
  if (queue && ctx.log)
    for (const QString& problem : queue->readProblems) ctx.log->AppendErrorLine(problem);
  if (queue) {
    for (const auto& folder : FolderOutputs(*queue)) run.AddFolder(folder);
    run.AddRecords(queue->records);
  } else if (ctx.target.outputType == QStringLiteral("PST")) {
    prompts().inform(kPleaseSelectFolder);
  }
  run.End();
  // Logged after End, so this count follows the writer's summary.
  if (queue && !queue->readProblems.isEmpty() && ctx.log)
    ctx.log->AppendLogLine(QStringLiteral("%1 folder(s) not read completely.").arg(queue->readProblems.size()));
}

ConversionWorker::~ConversionWorker() { Join(); }

void ConversionWorker::Start(ConversionContext& context) { Start(context, RunConversion); }

void ConversionWorker::Start(ConversionContext& context, std::function<void(ConversionContext&)> run) {
  // The earlier thread is joined first, so one worker never runs two threads; the context is
  // captured by reference and must outlive the thread.
  Join();
  thread_ = std::thread([&context, run = std::move(run)] {
    if (run) run(context);
  });
}

void ConversionWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace mailvert
