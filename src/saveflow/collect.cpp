#include "saveflow/collect.h"

#include "export/output_names.h"
#include "saveflow/filter_rules.h"

namespace mailvert {

ContentsSlot& ExportQueue() {
  static ContentsSlot slot;
  return slot;
}

void CollectFolder(FolderContents& queue, SaveJob& job, const SaveDialogValues& dialog, const QString& folderName,
                   const FolderReader& read) {
  CollectFolder(queue, job, dialog, folderName, FolderPath{FolderStep{folderName, QString(), nullptr}}, read);
}

void CollectFolder(FolderContents& queue, SaveJob& job, const SaveDialogValues& dialog, const QString& folderName,
                   const FolderPath& path, const FolderReader& read) {
  auto folder = std::make_shared<FolderContents>();
  job.savingPath = dialog.savingPath;
  job.outputType = dialog.outputType;
  job.allItems = dialog.allItems;
  if (read) read(*folder);
  queue.tempFolder = folder->tempFolder;
  queue.selectedKey = folder->selectedKey;
  const OutputFolder place = AddCollectedFolder(queue, job, dialog, folderName, path);
  for (const auto& record : folder->records) {
    if (!record) continue;
    if (!MatchRules(job, *record)) continue;
    auto copy = std::make_shared<ST_OST_FILE>(*record);
    copy->fileFolder = place.directory;
    copy->storeFolder = place.storePath;
    queue.records.push_back(std::move(copy));
  }
  folder->deleteOnRelease = false;
}

OutputFolder AddCollectedFolder(FolderContents& queue, SaveJob& job, const SaveDialogValues& dialog,
                                const QString& folderName, const FolderPath& path) {
  job.savingPath = dialog.savingPath;
  job.outputType = dialog.outputType;
  job.allItems = dialog.allItems;
  // Paths of folders queued without one stand for the folder's name alone.
  while (queue.collectedPaths.size() < queue.collectedFolders.size())
    queue.collectedPaths.push_back(FolderPath{FolderStep{queue.collectedFolders[queue.collectedPaths.size()], QString(), nullptr}});
  queue.collectedFolders.push_back(folderName);
  queue.collectedPaths.push_back(path.isEmpty() ? FolderPath{FolderStep{folderName, QString(), nullptr}} : path);
  return FolderOutputs(queue).back();
}

}  // namespace mailvert
