#pragma once
// The save dialog's collection thread: behind the Loading dialog it puts a new FolderContents into
// ExportQueue, runs every ticked folder through the folder pipeline into it, posts
// UWM_COLLECT_DONE to the dialog and ends the Loading dialog.
#include <QList>
#include <QString>
#include <thread>

#include "saveflow/folder_pipeline.h"
#include "saveflow/ui/loading.h"

class QObject;

namespace mailvert {

class CollectionPass {
 public:
  // Waits for a pass that still runs.
  ~CollectionPass();

  // Starts the pass on a thread of its own and returns at once. `dialog` receives
  // UWM_COLLECT_DONE and must outlive the pass (it joins it); `job` is filled with the dialog's
  // values and its rules decide what is queued. `folderPaths` pairs each folder with its place below
  // the mailbox root (a folder without one stands by its name alone).
  void Start(QObject* dialog, SaveJob& job, SaveDialogValues values, QList<QString> folderNames,
             QList<FolderHandle> folderHandles, QList<FolderPath> folderPaths, FolderPipeline::Reader read,
             LoadingDone loadingDone);
  // Waits for the pass to end.
  void Join();

 private:
  std::thread thread_;
};

}  // namespace mailvert
