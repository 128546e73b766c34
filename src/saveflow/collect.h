#pragma once
// The export queue and the collection pass that fills it: every ticked folder is read, its
// messages are tested with the rules, and copies of the accepted ones are queued.
#include <QString>
#include <functional>

#include "export/output_names.h"
#include "mailbox/records.h"
#include "saveflow/save_job.h"

namespace mailvert {

// The process-wide slot holding the messages collected for the latest save.
ContentsSlot& ExportQueue();

// Fills a new FolderContents with the e-mails of one folder (the mailbox reader of the program).
using FolderReader = std::function<void(FolderContents&)>;

// What the save dialog shows when the pass runs.
struct SaveDialogValues {
  QString savingPath;
  QString outputType;
  bool allItems = true;  // "Include calendar, contacts and tasks"
};

// Reads one ticked folder (display name `folderName`, at `path` below the mailbox root) with `read`
// and appends the messages that pass the rules of `job` to `queue` (the FolderContents in
// ExportQueue, for a save). Each queued copy carries the folder's place in the output
// (OutputLayout): as `storeFolder` its PST folder path ("Inbox\Projects"), as `fileFolder` its
// directory below the export root ("Inbox/Projects"), both nested like the mailbox and kept apart
// from every other queued folder. The folder name and path are added to `collectedFolders` and
// `collectedPaths` also when nothing passes.
void CollectFolder(FolderContents& queue, SaveJob& job, const SaveDialogValues& dialog, const QString& folderName,
                   const FolderPath& path, const FolderReader& read);
// The folder part of CollectFolder, for a caller that reads the folder's messages itself: records
// the folder among those collected into `queue` (the dialog's values into `job`) and returns its
// place in the output.
OutputFolder AddCollectedFolder(FolderContents& queue, SaveJob& job, const SaveDialogValues& dialog,
                                const QString& folderName, const FolderPath& path);
// A folder known by its display name alone (a path of that one name).
void CollectFolder(FolderContents& queue, SaveJob& job, const SaveDialogValues& dialog, const QString& folderName,
                   const FolderReader& read);

}  // namespace mailvert
