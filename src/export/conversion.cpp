#include "export/conversion.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>

#include "export/file_export.h"
#include "export/output_names.h"
#include "export/pst_export.h"
#include "saveflow/collect.h"

namespace mailvert {

namespace fs = std::filesystem;

void ConversionContext::RequestStop() {
  std::lock_guard lock(mutex_);
  if (session_) session_->stopFlag = true;
}

PstSession& ConversionContext::ResetSession() {
  std::unique_ptr<PstSession> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(session_);
  }
  old.reset();
  auto fresh = makeSession ? makeSession() : std::make_unique<PstSession>();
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
  if (fs::exists(p, ec) || fs::is_symlink(p, ec)) {
    if (!fs::is_directory(p, ec))
      s.AppendLogLine(QStringLiteral("The folder %1 could not be created: something else has that name").arg(path));
    return;
  }
  fs::create_directory(p, ec);
  if (ec)
    s.AppendLogLine(QStringLiteral("The folder %1 could not be created: %2")
                        .arg(path, QString::fromLocal8Bit(ec.message().c_str())));
}

}  // namespace

void RunConversion(ConversionContext& ctx) {
  if (ctx.conversionRunning) *ctx.conversionRunning = true;
  if (ctx.log) ctx.log->Clear();
  if (ctx.progress) ctx.progress->setActive(true);
  auto queue = ExportQueue().get();
  int64_t total = queue ? queue->records.size() : 0;
  if (ctx.progress) {
    ctx.progress->setRange(0, total);
    ctx.progress->setPosition(0);
  }
  PstSession& s = ctx.ResetSession();
  s.log = ctx.log;
  s.progressBar = ctx.progress;
  ctx.result = ExportResult();
  ctx.outputPath.clear();

  const QString& type = ctx.job.outputType;
  if (type == QStringLiteral("PST")) {
    QString path = FreePstPath(ctx.job.savingPath);
    ctx.outputPath = path;
    ctx.result = SaveToPst(s, path);
  } else if (type == QStringLiteral("EML") || type == QStringLiteral("MSG")) {
    QString root = ExportRootPath(ctx.job.savingPath);
    makeDirectory(root, s);
    if (!QFileInfo(root).isDir()) root = ctx.job.savingPath;
    if (queue)
      for (const auto& dir : FolderDirectoryNames(queue->collectedFolders)) makeDirectory(root + '/' + dir, s);
    ctx.outputPath = root;
    ctx.result = type == QStringLiteral("EML") ? ExportEml(s, root) : ExportMsg(s, root);
  }

  if (ctx.progress) ctx.progress->setActive(false);
  if (ctx.conversionRunning) *ctx.conversionRunning = false;
}

ConversionWorker::~ConversionWorker() { Join(); }

void ConversionWorker::Start(ConversionContext& context) {
  Join();
  thread_ = std::thread([&context] { RunConversion(context); });
}

void ConversionWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace mailvert
