#include "export/file_export.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QUuid>
#include <filesystem>

#include "export/item_writer.h"
#include "export/output_health.h"
#include "export/output_names.h"
#include "platform/prompts.h"
#include "saveflow/collect.h"

namespace mailvert {

using namespace mapistore::facade;
namespace fs = std::filesystem;

namespace {
fs::path nativePath(const QString& p) { return fs::path(p.toStdString()); }
}  // namespace

FileExport::FileExport(PstSession& session, QString exportRoot, FileFormat format)
    : s_(session), root_(std::move(exportRoot)), format_(format) {}

bool FileExport::Add(const QList<std::shared_ptr<ST_OST_FILE>>& records) {
  if (ended()) return false;
  result_.queued += records.size();
  const bool eml = format_ == FileFormat::Eml;
  const QString extension = eml ? QStringLiteral(".eml") : QStringLiteral(".msg");
  for (const auto& record : records) {
    if (s_.StopRequested()) {
      s_.AppendLogLine(StoppedLogLine());
      result_.stopped = true;
      return false;
    }
    if (!record) continue;
    // Every distinct folder name gets a directory of its own; numbering goes on per directory, so
    // a folder that comes back later in the queue never overwrites its earlier files.
    if (!haveFolder_ || record->fileFolder != currentFolder_) {
      haveFolder_ = true;
      currentFolder_ = record->fileFolder;
      auto it = directoryOf_.find(currentFolder_);
      if (it == directoryOf_.end()) it = directoryOf_.insert(currentFolder_, namer_.next(currentFolder_));
      currentDir_ = root_ + QLatin1Char('/') + it.value();
    }
    const int64_t number = ++counterOf_[currentDir_];
    const QString path = currentDir_ + QLatin1Char('/') + QString::number(number) + extension;

    if (record->messageClass.compare(QStringLiteral("IPM.Note"), Qt::CaseInsensitive) != 0) {
      QString cls = record->messageClass.isEmpty() ? QStringLiteral("(none)") : record->messageClass;
      s_.AppendLogLine(NotWrittenLogLine(
          record->subject,
          QStringLiteral("messages of class %1 are not exported as %2").arg(cls, extension.mid(1).toUpper())));
      ++result_.skipped;
      s_.StepProgress();
      continue;
    }
    if (!s_.session) {
      s_.AppendLogLine(NotWrittenLogLine(record->subject, QStringLiteral("the store component is not available")));
      ++result_.failed;
      s_.StepProgress();
      continue;
    }

    // The EML is made from an item backed by a temporary MSG path, which is never written.
    const QString temp =
        eml ? QDir(QDir::tempPath()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".msg") : path;
    try {
      std::error_code ec;
      if (!fs::is_directory(nativePath(currentDir_), ec)) {
        fs::create_directory(nativePath(currentDir_), ec);
        if (ec) throw fs::filesystem_error("cannot create the folder", nativePath(currentDir_), ec);
      }
      auto item = s_.session->CreateMsgFileItem(temp.toStdString(), "IPM.NOTE", MsgFormatUnicode);
      FillNotes notes = FillItem(*item, *record, eml ? CharsetMode::Latin1 : CharsetMode::Utf8);
      item->SaveItemToFile(path.toStdString(), eml ? SaveAsEml : SaveAsMsg);
      if (eml) QFile::remove(temp);
      s_.AppendLogLine(ProcessedLogLine(record->subject));
      for (const auto& p : notes.problems) s_.AppendLogLine(QStringLiteral("  ") + p + QStringLiteral("."));
      ++result_.written;
      if (!notes.problems.isEmpty()) ++result_.incomplete;
    } catch (const std::exception& e) {
      if (eml) QFile::remove(temp);
      QFile::remove(path);  // no half-written file stays behind
      s_.AppendLogLine(NotWrittenLogLine(record->subject, FailureText(e)));
      ++result_.failed;
      QString fatal = FatalOutputProblem(e, fs::exists(nativePath(currentDir_)) ? currentDir_ : root_);
      if (!fatal.isEmpty()) {
        result_.aborted = true;
        result_.abortReason = fatal;
        return false;
      }
    }
    s_.StepProgress();
  }
  return true;
}

ExportResult FileExport::Finish() {
  if (result_.aborted) {
    s_.AppendLogLine(AbortedLogLine(result_.abortReason));
    prompts().inform(AbortedLogLine(result_.abortReason));
  }
  // Only messages written whole count as saved successfully.
  s_.AppendLogLine(format_ == FileFormat::Eml
                       ? QStringLiteral("%1 file(s) saved successfully in PST.").arg(result_.writtenCompletely())
                       : QStringLiteral("%1 MSG file(s) saved successfully in PST.").arg(result_.writtenCompletely()));
  if (result_.incomplete > 0) s_.AppendLogLine(IncompleteSummaryLine(result_.incomplete));
  if (result_.notWritten() > 0) s_.AppendLogLine(NotWrittenSummaryLine(result_.notWritten()));
  return result_;
}

namespace {
ExportResult exportQueue(PstSession& s, const QString& root, FileFormat format) {
  auto queue = ExportQueue().get();
  if (!queue) return {};
  FileExport run(s, root, format);
  run.Add(queue->records);
  return run.Finish();
}
}  // namespace

ExportResult ExportEml(PstSession& session, const QString& exportRoot) {
  return exportQueue(session, exportRoot, FileFormat::Eml);
}

ExportResult ExportMsg(PstSession& session, const QString& exportRoot) {
  return exportQueue(session, exportRoot, FileFormat::Msg);
}

}  // namespace mailvert
