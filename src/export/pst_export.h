#pragma once
// Copies the export queue into a new PST store, one PST folder per queued folder name.
#include <QString>
#include <memory>

#include "export/export_result.h"
#include "export/output_names.h"
#include "export/pst_session.h"
#include "export/writer_lanes.h"
#include "mailbox/records.h"

namespace mailvert {

inline const QString kUnableToCreatePst = QStringLiteral("Unable to create pst file.");
inline const QString kPleaseSelectFolder = QStringLiteral("Please select folder.");

// Opens the new store in the session (Unicode, "NewPST", no password, no encryption). The error
// text for the user, empty on success (and when the session has no store component). The
// failure's own text lands in `detail` when given.
QString CreatePstStore(PstSession& session, const QString& pstPath, QString* detail = nullptr);

// The item collection of the folder at `folderPath` ("\"-separated) below the store's top folder,
// created when missing; names compare without regard to case. A folder made here gets the
// container class of its part in `containerClasses` (one per part; mail when missing or empty). A
// path without a name stands for the folder "Untitled". Throws StoreError when a folder can be
// neither found nor made.
std::shared_ptr<mapistore::facade::ItemCollection> GetFolderItems(PstSession& session, const QString& folderPath,
                                                                  const QStringList& containerClasses = {});

// The first folder of `folders` whose name equals `name` without regard to case, or null.
std::shared_ptr<mapistore::facade::Folder> FindFolderByName(mapistore::facade::FolderCollection& folders,
                                                            const QString& name);

// The copy of queued records into the session's store, in pieces: Add as often as needed (the
// records of one folder after the other), then Finish once, so that a caller that collects folder
// by folder never has to hold a whole mailbox at once.
class PstCopy {
 public:
  // With `allItems` off only e-mails are copied; other items are logged as not written.
  explicit PstCopy(PstSession& session, QString pstPath = QString(), bool allItems = true);
  // Makes the PST folder of a queued folder, with its container class, also when none of its
  // messages is written. A folder that cannot be made is logged; false when that ends the run.
  bool AddFolder(const OutputFolder& folder);
  // Copies `records`; false once the run has ended (stopped, or a failure that ends it).
  bool Add(const QList<std::shared_ptr<ST_OST_FILE>>& records);
  // Counts queued messages that never reached the writer (the run ended before them).
  void AddUnreached(int64_t count) { result_.queued += count; }
  // Reports a failure that ended the run, completes the store when `complete`, logs the summary and
  // returns what was done.
  ExportResult Finish(bool complete);
  const ExportResult& result() const { return result_; }
  bool ended() const { return result_.stopped || result_.aborted; }

 private:
  PstSession& s_;
  QString pstPath_;
  QString outputDir_;
  bool allItems_ = true;
  ExportResult result_;
  bool haveFolder_ = false;
  QString currentPath_;
  std::shared_ptr<mapistore::facade::ItemCollection> items_;
  QString folderProblem_;
  // Items are filled a few at a time side by side; they are stored in the queue's order.
  WriterLanes lanes_;
};

}  // namespace mailvert
