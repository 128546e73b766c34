#include "export/pst_export.h"

#include <QFileInfo>

#include "export/item_writer.h"
#include "export/output_health.h"
#include "platform/prompts.h"
#include "saveflow/collect.h"

namespace mailvert {

using namespace mapistore::facade;

namespace {
const QString kUntitledFolder = QStringLiteral("Untitled");

QString summaryLine(int64_t written) { return QStringLiteral("%1 mail(s) saved successfully in PST.").arg(written); }
}  // namespace

QString CreatePstStore(PstSession& s, const QString& pstPath, QString* detail) {
  if (!s.session) return QString();
  try {
    auto store = s.session->OpenPstStore(pstPath.toStdString(), PstFormatUnicode, "NewPST", "", PstEncryptNone);
    s.store = std::move(store);
    return QString();
  } catch (const std::exception& e) {
    if (detail) *detail = FailureText(e);
    return kUnableToCreatePst;
  }
}

std::shared_ptr<Folder> FindFolderByName(FolderCollection& folders, const QString& name) {
  int count = folders.CountFolders();
  for (int i = 1; i <= count; ++i) {
    try {
      auto folder = folders.GetFolderAt(i);
      if (QString::fromStdString(folder->GetFolderName()).compare(name, Qt::CaseInsensitive) == 0) return folder;
    } catch (const mapistore::StoreError&) {
      // an entry whose name cannot be read is passed over
    }
  }
  return nullptr;
}

std::shared_ptr<ItemCollection> GetFolderItems(PstSession& s, const QString& folderPath) {
  if (!s.store) throw mapistore::StoreError(mapistore::Status::NotFound, "no PST store is open");
  QStringList parts = folderPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) parts << kUntitledFolder;
  std::shared_ptr<Folder> folder = s.store->GetTopFolder();
  for (const auto& part : parts) {
    auto sub = folder->GetSubfolders();
    auto found = FindFolderByName(*sub, part);
    folder = found ? found : sub->AddFolder(part.toStdString());
  }
  return folder->GetItemCollection();
}

namespace {

// The copy without its summary line.
ExportResult copyQueue(PstSession& s) {
  ExportResult result;
  auto queue = ExportQueue().get();
  if (!queue) return result;
  result.queued = queue->records.size();
  const QString outputDir = s.store ? QFileInfo(QString::fromStdString(s.store->path())).absolutePath() : QString();
  bool haveFolder = false;
  QString currentPath;
  std::shared_ptr<ItemCollection> items;
  QString folderProblem;
  for (const auto& record : queue->records) {
    if (s.StopRequested()) {
      s.AppendLogLine(StoppedLogLine());
      result.stopped = true;
      break;
    }
    if (!record) continue;
    if (!haveFolder || record->storeFolder != currentPath) {
      haveFolder = true;
      currentPath = record->storeFolder;
      items.reset();
      folderProblem.clear();
      try {
        items = GetFolderItems(s, currentPath);
      } catch (const std::exception& e) {
        folderProblem = QStringLiteral("the PST folder \"%1\" could not be made (%2)").arg(currentPath, FailureText(e));
        QString fatal = FatalOutputProblem(e, outputDir);
        if (!fatal.isEmpty()) {
          result.aborted = true;
          result.abortReason = fatal;
          break;
        }
      }
    }
    if (!items) {
      s.AppendLogLine(NotWrittenLogLine(record->subject, folderProblem));
      ++result.failed;
      s.StepProgress();
      continue;
    }
    try {
      auto item = items->AddItem(record->messageClass.toStdString());
      FillNotes notes = FillItem(*item, *record, CharsetMode::None);
      item->SaveItem();
      s.AppendLogLine(ProcessedLogLine(record->subject));
      for (const auto& p : notes.problems) s.AppendLogLine(QStringLiteral("  ") + p + QStringLiteral("."));
      ++result.written;
    } catch (const std::exception& e) {
      QString fatal = FatalOutputProblem(e, outputDir);
      // After a write error the store takes nothing more, whatever the disk says now.
      auto* storeError = dynamic_cast<const mapistore::StoreError*>(&e);
      if (fatal.isEmpty() && storeError && storeError->status() == mapistore::Status::DiskError)
        fatal = QStringLiteral("the PST file could not be written (%1)").arg(FailureText(e));
      if (!fatal.isEmpty()) {
        s.AppendLogLine(NotWrittenLogLine(record->subject, FailureText(e)));
        ++result.failed;
        result.aborted = true;
        result.abortReason = fatal;
        break;
      }
      s.AppendLogLine(NotWrittenLogLine(record->subject, FailureText(e)));
      ++result.failed;
    }
    s.StepProgress();
  }
  return result;
}

void reportAbort(PstSession& s, const ExportResult& result) {
  if (!result.aborted) return;
  s.AppendLogLine(AbortedLogLine(result.abortReason));
  prompts().inform(AbortedLogLine(result.abortReason));
}

void logSummary(PstSession& s, const ExportResult& result) {
  s.AppendLogLine(summaryLine(result.written));
  if (result.notWritten() > 0) s.AppendLogLine(NotWrittenSummaryLine(result.notWritten()));
}

}  // namespace

ExportResult CopyQueueToPst(PstSession& s) {
  if (!ExportQueue().get()) return {};
  ExportResult result = copyQueue(s);
  reportAbort(s, result);
  logSummary(s, result);
  return result;
}

ExportResult SaveToPst(PstSession& s, const QString& pstPath) {
  ExportResult result;
  QString detail;
  QString error = CreatePstStore(s, pstPath, &detail);
  if (!error.isEmpty()) {
    prompts().inform(error);
    if (!detail.isEmpty()) s.AppendLogLine(error + QStringLiteral(" (") + detail + QStringLiteral(")"));
    result.aborted = true;
    result.abortReason = detail.isEmpty() ? error : detail;
    return result;
  }
  auto queue = ExportQueue().get();
  if (!queue) {
    prompts().inform(kPleaseSelectFolder);
  } else if (!s.session) {
    result.queued = queue->records.size();
    result.aborted = true;
    result.abortReason = QStringLiteral("the store component is not available");
    s.AppendLogLine(QStringLiteral("No PST file was written: the store component is not available."));
    return result;
  } else {
    result = copyQueue(s);
  }
  if (!s.session) return result;
  // The store is completed whatever happened, so that it holds what was written so far.
  try {
    s.session->FinishSession();
    reportAbort(s, result);
  } catch (const std::exception& e) {
    QString reason = FatalOutputProblem(e, QFileInfo(pstPath).absolutePath());
    if (reason.isEmpty()) reason = FailureText(e);
    QString text = result.aborted
                       ? QStringLiteral("The conversion has been ended early: %1. The PST file %2 could not be "
                                        "completed, so it was not kept.")
                             .arg(result.abortReason, pstPath)
                       : QStringLiteral("The PST file %1 could not be completed: %2. It was not kept.")
                             .arg(pstPath, reason);
    s.AppendLogLine(text);
    prompts().inform(text);
    if (!result.aborted) result.abortReason = reason;
    result.aborted = true;
    result.failed += result.written;  // none of it is kept
    result.written = 0;
  }
  if (queue) logSummary(s, result);
  return result;
}

}  // namespace mailvert
