#pragma once
// The collection of a save, folder by folder: read one ticked folder, filter its messages with the
// rules, queue copies of the accepted ones, and release what was queued once it has been written.
// The save dialog's collection thread runs every folder into the export queue before the
// conversion starts; the command line writes and releases each folder before it reads the next.
#include <QString>
#include <functional>

#include "export/output_names.h"
#include "mailbox/folder_tree.h"
#include "mailbox/records.h"
#include "saveflow/collect.h"
#include "saveflow/save_job.h"

namespace mailvert {

class FolderPipeline {
 public:
  // Fills a new FolderContents with the e-mails of one folder; false when the folder could not be
  // read to its end (what was read is queued all the same).
  using Reader = std::function<bool(FolderContents&, FolderHandle)>;

  // Queues into `queue` for `job` (whose rules apply and which takes the dialog's values).
  FolderPipeline(FolderContents& queue, SaveJob& job, SaveDialogValues dialog, Reader read);

  // read → filter → queue for one ticked folder (CollectFolder). A folder whose reading fails
  // outright (the reader throws) queues nothing. False when the folder was not read to its end:
  // the queue's readProblems then has a line that names it and says why.
  // `path` is the folder's place below the mailbox root (empty: the folder's name alone).
  bool Collect(const QString& folderName, FolderHandle folder, const FolderPath& path = {});
  // The same for a folder read in parts (FolderStream), so that it is never held whole:
  // BeginFolder records the folder and returns its place in the output; Accept takes the records of
  // one part that pass the rules and places them there (in place: the part is the caller's);
  // EndFolder, once every part is in, names a folder that was not read to its end in the queue's
  // readProblems as Collect does, and returns false then.
  OutputFolder BeginFolder(const QString& folderName, const FolderPath& path = {});
  QList<std::shared_ptr<ST_OST_FILE>> Accept(FolderContents& part, const OutputFolder& place);
  bool EndFolder(const QString& folderName, bool whole, const QStringList& problems);
  // Once a part is written: deletes the attachment files its records hold (each message's folder
  // in the part's tempFolder) and drops the records.
  static void ReleasePart(FolderContents& part);
  // Where the folder collected last goes in the output.
  OutputFolder lastPlace() const;
  // release: drops the queued records and read problems and deletes the attachment files of the
  // last reading, once
  // what was queued has been written.
  void ReleaseQueued();

 private:
  FolderContents& queue_;
  SaveJob& job_;
  SaveDialogValues dialog_;
  Reader read_;
};

}  // namespace mailvert
