#include "saveflow/ui/collection_pass.h"

#include <QCoreApplication>

#include "platform/window_messages.h"

namespace mailvert {

CollectionPass::~CollectionPass() { Join(); }

void CollectionPass::Start(QObject* dialog, SaveJob& job, SaveDialogValues values, QList<QString> folderNames,
                           QList<FolderHandle> folderHandles, QList<FolderPath> folderPaths, FolderPipeline::Reader read,
                           LoadingDone loadingDone) {
  Join();
  thread_ = std::thread([dialog, job = &job, values = std::move(values), names = std::move(folderNames),
                         handles = std::move(folderHandles), paths = std::move(folderPaths), read = std::move(read),
                         loadingDone = std::move(loadingDone)] {
    auto queue = std::make_shared<FolderContents>();
    ExportQueue().set(queue);
    FolderPipeline pipeline(*queue, *job, values, read);
    for (int i = 0; i < names.size(); ++i)
      pipeline.Collect(names[i], i < handles.size() ? handles[i] : nullptr, i < paths.size() ? paths[i] : FolderPath());
    // The dialog is not destroyed before this thread has been joined.
    postWindowMessage(dialog, UWM_COLLECT_DONE);
    if (loadingDone) loadingDone();
  });
}

void CollectionPass::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace mailvert
