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

enum class FileKind { Eml, Msg };

fs::path nativePath(const QString& p) { return fs::path(p.toStdString()); }

ExportResult exportFiles(PstSession& s, const QString& root, FileKind kind) {
  ExportResult result;
  auto queue = ExportQueue().get();
  if (!queue) return result;
  result.queued = queue->records.size();
  const QString extension = kind == FileKind::Eml ? QStringLiteral(".eml") : QStringLiteral(".msg");
  const QString tempDir = QDir::tempPath();

  // Every distinct folder name gets a directory of its own; numbering goes on per directory, so a
  // folder that comes back later in the queue never overwrites its earlier files.
  DirectoryNamer namer;
  QHash<QString, QString> directoryOf;
  QHash<QString, int64_t> counterOf;
  bool haveFolder = false;
  QString currentFolder, currentDir;

  for (const auto& record : queue->records) {
    if (s.StopRequested()) {
      s.AppendLogLine(StoppedLogLine());
      result.stopped = true;
      break;
    }
    if (!record) continue;
    if (!haveFolder || record->fileFolder != currentFolder) {
      haveFolder = true;
      currentFolder = record->fileFolder;
      auto it = directoryOf.find(currentFolder);
      if (it == directoryOf.end()) it = directoryOf.insert(currentFolder, namer.next(currentFolder));
      currentDir = root + QLatin1Char('/') + it.value();
    }
    int64_t number = ++counterOf[currentDir];
    const QString path = currentDir + QLatin1Char('/') + QString::number(number) + extension;

    if (record->messageClass.compare(QStringLiteral("IPM.Note"), Qt::CaseInsensitive) != 0) {
      QString cls = record->messageClass.isEmpty() ? QStringLiteral("(none)") : record->messageClass;
      s.AppendLogLine(NotWrittenLogLine(record->subject, QStringLiteral("messages of class %1 are not exported as %2")
                                                             .arg(cls, extension.mid(1).toUpper())));
      ++result.skipped;
      s.StepProgress();
      continue;
    }
    if (!s.session) {
      s.AppendLogLine(NotWrittenLogLine(record->subject, QStringLiteral("the store component is not available")));
      ++result.failed;
      s.StepProgress();
      continue;
    }

    const QString temp = kind == FileKind::Eml
                             ? QDir(tempDir).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".msg")
                             : path;
    try {
      std::error_code ec;
      if (!fs::is_directory(nativePath(currentDir), ec)) {
        fs::create_directory(nativePath(currentDir), ec);
        if (ec) throw fs::filesystem_error("cannot create the folder", nativePath(currentDir), ec);
      }
      auto item = s.session->CreateMsgFileItem(temp.toStdString(), "IPM.NOTE", MsgFormatUnicode);
      FillNotes notes =
          FillItem(*item, *record, kind == FileKind::Eml ? CharsetMode::Latin1 : CharsetMode::Utf8);
      item->SaveItemToFile(path.toStdString(), kind == FileKind::Eml ? SaveAsEml : SaveAsMsg);
      if (kind == FileKind::Eml) QFile::remove(temp);
      s.AppendLogLine(ProcessedLogLine(record->subject));
      for (const auto& p : notes.problems) s.AppendLogLine(QStringLiteral("  ") + p + QStringLiteral("."));
      ++result.written;
    } catch (const std::exception& e) {
      if (kind == FileKind::Eml) QFile::remove(temp);
      QFile::remove(path);  // no half-written file stays behind
      s.AppendLogLine(NotWrittenLogLine(record->subject, FailureText(e)));
      ++result.failed;
      QString fatal = FatalOutputProblem(e, fs::exists(nativePath(currentDir)) ? currentDir : root);
      if (!fatal.isEmpty()) {
        result.aborted = true;
        result.abortReason = fatal;
        break;
      }
    }
    s.StepProgress();
  }
  if (result.aborted) {
    s.AppendLogLine(AbortedLogLine(result.abortReason));
    prompts().inform(AbortedLogLine(result.abortReason));
  }
  s.AppendLogLine(kind == FileKind::Eml ? QStringLiteral("%1 file(s) saved successfully in PST.").arg(result.written)
                                        : QStringLiteral("%1 MSG file(s) saved successfully in PST.").arg(result.written));
  if (result.notWritten() > 0) s.AppendLogLine(NotWrittenSummaryLine(result.notWritten()));
  return result;
}

}  // namespace

ExportResult ExportEml(PstSession& session, const QString& exportRoot) {
  return exportFiles(session, exportRoot, FileKind::Eml);
}

ExportResult ExportMsg(PstSession& session, const QString& exportRoot) {
  return exportFiles(session, exportRoot, FileKind::Msg);
}

}  // namespace mailvert
