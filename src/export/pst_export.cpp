/*
 * Writes queued mailbox records into a new PST store through the store component's facade.
 * CreatePstStore opens the store in the session, and GetFolderItems walks or creates a folder path
 * below its top folder with FindFolderByName. PstCopy takes folders and records piece by piece:
 * Add passes each record to WalkRecords with a plan that opens its folder, adds an item, fills it
 * on a writer lane and saves it in queue order. Finish then completes the store and logs the
 * summary.
 */
#include "export/pst_export.h"

#include <QFileInfo>

#include "export/item_classes.h"
#include "export/item_writer.h"
#include "export/output_health.h"
#include "export/record_walk.h"
#include "platform/prompts.h"

namespace mailvert {

using namespace mapistore::facade;

namespace {
const QString kUntitledFolder = QStringLiteral("Untitled");

QString summaryLine(int64_t written) { return QStringLiteral("%1 mail(s) saved successfully in PST.").arg(written); }
}  // namespace

QString CreatePstStore(PstSession& s, const QString& pstPath, QString* detail) {
  // Without a store component the empty return reads as success and s.store is not set, so a later
  // GetFolderItems throws NotFound.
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
  // Positions run from 1 to CountFolders inclusive, and the first case-insensitive match wins, so
  // of two names differing only in case the lower position is returned.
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

std::shared_ptr<ItemCollection> GetFolderItems(PstSession& s, const QString& folderPath,
                                               const QStringList& containerClasses) {
  if (!s.store) throw mapistore::StoreError(mapistore::Status::NotFound, "no PST store is open");
  // Leading, trailing and doubled separators are dropped, so a path holding no name at all becomes
  // the single folder Untitled.
  QStringList parts = folderPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) parts << kUntitledFolder;
  std::shared_ptr<Folder> folder = s.store->GetTopFolder();
  for (qsizetype i = 0; i < parts.size(); ++i) {
    auto sub = folder->GetSubfolders();
    auto found = FindFolderByName(*sub, parts[i]);
    // Classes pair with parts by index: for parts A and B with one class, a newly made A gets that
    // class and B an empty one; a folder that is found keeps its own.
    const QString containerClass = i < containerClasses.size() ? containerClasses[i] : QString();
    folder = found ? found : sub->AddFolder(parts[i].toStdString(), containerClass.toStdString());
  }
  return folder->GetItemCollection();
}

PstCopy::PstCopy(PstSession& session, QString pstPath, bool allItems)
    : s_(session), pstPath_(std::move(pstPath)), allItems_(allItems) {
  // Without a given path the open store's own path is used. outputDir_ is that file's directory,
  // handed to FatalOutputProblem to judge failures, and empty when no path is known.
  if (pstPath_.isEmpty() && s_.store) pstPath_ = QString::fromStdString(s_.store->path());
  outputDir_ = pstPath_.isEmpty() ? QString() : QFileInfo(pstPath_).absolutePath();
}

bool PstCopy::AddFolder(const OutputFolder& place) {
  if (ended()) return false;
  try {
    GetFolderItems(s_, place.storePath, place.storeClasses);
  } catch (const std::exception& e) {
    const QString problem =
        QStringLiteral("The PST folder \"%1\" could not be made: %2").arg(place.storePath, FailureText(e));
    s_.AppendLogLine(problem);
    // A folder that cannot be made only ends the run when the failure leaves the output unusable;
    // ended() then makes later calls return false.
    const QString fatal = FatalOutputProblem(e, outputDir_);
    if (!fatal.isEmpty()) {
      result_.aborted = true;
      result_.abortReason = fatal;
      return false;
    }
  }
  return true;
}

bool PstCopy::Add(const QList<std::shared_ptr<ST_OST_FILE>>& records) {
  // A failure of one message; some end the run.
  auto failure = [this](const std::exception& e) {
    QString fatal = FatalOutputProblem(e, outputDir_);
    // After a write error the store takes nothing more, whatever the disk says now.
    auto* storeError = dynamic_cast<const mapistore::StoreError*>(&e);
    if (fatal.isEmpty() && storeError && storeError->status() == mapistore::Status::DiskError)
      fatal = QStringLiteral("the PST file could not be written (%1)").arg(FailureText(e));
    return MessageOutcome::failed(FailureText(e), fatal);
  };
  return WalkRecords(
      s_, result_, records,
      [&](ST_OST_FILE& record) -> MessageWork {
        const QString leftOut = LeftOutReason(record.messageClass, OutputFormat::Pst, allItems_);
        if (!leftOut.isEmpty()) return {MessageOutcome::skipped(leftOut), {}, {}};
        // The folder is looked up only when this record's folder differs from the previous
        // record's, so records of one folder should come together; a path that comes back later is
        // found again by name.
        if (!haveFolder_ || record.storeFolder != currentPath_) {
          haveFolder_ = true;
          currentPath_ = record.storeFolder;
          items_.reset();
          folderProblem_.clear();
          try {
            // When this fails without ending the run, items_ stays null and folderProblem_ keeps
            // the reason, so each further record of that folder fails with it until the path
            // changes.
            items_ = GetFolderItems(s_, currentPath_);
          } catch (const std::exception& e) {
            folderProblem_ =
                QStringLiteral("the PST folder \"%1\" could not be made (%2)").arg(currentPath_, FailureText(e));
            QString fatal = FatalOutputProblem(e, outputDir_);
            if (!fatal.isEmpty()) return {MessageOutcome::failed(folderProblem_, fatal), {}, {}};
          }
        }
        if (!items_) return {MessageOutcome::failed(folderProblem_), {}, {}};
        std::shared_ptr<mapistore::facade::Item> item;
        try {
          item = items_->AddItem(record.messageClass.toStdString());
        } catch (const std::exception& e) {
          return {failure(e), {}, {}};
        }
        // The item is filled on a writer lane, beside the next messages; it is stored in the one
        // file in the queue's order.
        auto make = [item, &record, failure]() {
          try {
            return MessageOutcome::written(FillItem(*item, record, CharsetMode::None).problems);
          } catch (const std::exception& e) {
            return failure(e);
          }
        };
        // Runs only after make reported Written; a save failure replaces that outcome with a
        // failed one, which ends the run when failure() finds it fatal.
        auto store = [item, failure](MessageOutcome made) {
          try {
            item->SaveItem();
            return made;
          } catch (const std::exception& e) {
            return failure(e);
          }
        };
        return {std::nullopt, make, store};
      },
      &lanes_);
}

ExportResult PstCopy::Finish(bool complete) {
  bool kept = true;
  if (complete && s_.session) {
    // The store is completed whatever happened, so that it holds what was written so far.
    try {
      s_.session->FinishSession();
    } catch (const std::exception& e) {
      kept = false;
      QString reason = FatalOutputProblem(e, outputDir_);
      if (reason.isEmpty()) reason = FailureText(e);
      QString text = result_.aborted
                         ? QStringLiteral("The conversion has been ended early: %1. The PST file %2 could not be "
                                          "completed, so it was not kept.")
                               .arg(result_.abortReason, pstPath_)
                         : QStringLiteral("The PST file %1 could not be completed: %2. It was not kept.")
                               .arg(pstPath_, reason);
      s_.AppendErrorLine(text);
      prompts().inform(text);
      // A run already ended keeps its first reason; the written messages are then counted as
      // failed and incomplete is cleared, because the file holding them is not kept.
      if (!result_.aborted) result_.abortReason = reason;
      result_.aborted = true;
      result_.failed += result_.written;  // none of it is kept
      result_.written = 0;
      result_.incomplete = 0;
    }
  }
  // When the store was not kept, the text above has already told the user, so the abort line is
  // only added here otherwise.
  if (kept && result_.aborted) {
    s_.AppendErrorLine(AbortedLogLine(result_.abortReason));
    prompts().inform(AbortedLogLine(result_.abortReason));
  }
  // Only messages written whole count as saved successfully.
  s_.AppendLogLine(summaryLine(result_.writtenCompletely()));
  if (result_.incomplete > 0) s_.AppendLogLine(IncompleteSummaryLine(result_.incomplete));
  if (result_.notWritten() > 0) s_.AppendLogLine(NotWrittenSummaryLine(result_.notWritten()));
  return result_;
}

}  // namespace mailvert
