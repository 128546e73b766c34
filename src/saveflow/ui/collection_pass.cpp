#include "saveflow/ui/collection_pass.h"

#include <QCoreApplication>

#include "platform/window_messages.h"
#include "saveflow/streamed_save.h"

namespace mailvert {

CollectionPass::~CollectionPass() { Join(); }

void CollectionPass::Start(QObject* dialog, SaveJob& job, SaveDialogValues values, QList<QString> folderNames,
                           QList<FolderHandle> folderHandles, QList<FolderPath> folderPaths,
                           std::shared_ptr<EngineApi> engine, std::shared_ptr<std::atomic<int>> walked,
                           FolderGate gate, LoadingDone loadingDone) {
  Join();
  thread_ = std::thread([dialog, job = &job, values = std::move(values), names = std::move(folderNames),
                         handles = std::move(folderHandles), paths = std::move(folderPaths), engine = std::move(engine),
                         walked = std::move(walked), gate = std::move(gate), loadingDone = std::move(loadingDone)] {
    auto queue = std::make_shared<FolderContents>();
    ExportQueue().set(queue);
    for (int i = 0; i < names.size(); ++i) {
      const FolderHandle folder = i < handles.size() ? handles[i] : nullptr;
      if (gate) gate(folder);
      CollectFolderItems(*queue, *job, values, names[i], folder, i < paths.size() ? paths[i] : FolderPath(), engine,
                         walked.get());
    }
    // The dialog is not destroyed before this thread has been joined.
    postWindowMessage(dialog, UWM_COLLECT_DONE);
    if (loadingDone) loadingDone();
  });
}

void CollectionPass::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace mailvert
