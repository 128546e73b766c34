#pragma once
// The save dialog's collection thread: behind the Loading dialog it puts a new FolderContents into
// ExportQueue, collects every ticked folder into it (which items pass the rules; the items are read
// again when converted), posts UWM_COLLECT_DONE to the dialog and ends the Loading dialog.
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "saveflow/collect.h"
#include "saveflow/ui/loading.h"

class QObject;

namespace mailvert {

class EngineApi;

class CollectionPass {
 public:
  // Runs on the collection thread before each ticked folder is read (a place for tests to hold
  // the pass).
  using FolderGate = std::function<void(FolderHandle)>;

  // Waits for a pass that still runs.
  ~CollectionPass();

  // Starts the pass on a thread of its own and returns at once. `dialog` receives
  // UWM_COLLECT_DONE and must outlive the pass (it joins it); `job` is filled with the dialog's
  // values and its rules decide what is queued. `folderPaths` pairs each folder with its place below
  // the mailbox root (a folder without one stands by its name alone). The folders are read through
  // `engine`; `walked` counts the items looked at.
  void Start(QObject* dialog, SaveJob& job, SaveDialogValues values, QList<QString> folderNames,
             QList<FolderHandle> folderHandles, QList<FolderPath> folderPaths, std::shared_ptr<EngineApi> engine,
             std::shared_ptr<std::atomic<int>> walked, FolderGate gate, LoadingDone loadingDone);
  // Waits for the pass to end.
  void Join();

 private:
  std::thread thread_;
};

}  // namespace mailvert
