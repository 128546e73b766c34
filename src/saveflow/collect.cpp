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
  job.savingPath = dialog.savingPath;
  job.outputType = dialog.outputType;
  auto folder = std::make_shared<FolderContents>();
  if (read) read(*folder);
  queue.tempFolder = folder->tempFolder;
  queue.selectedKey = folder->selectedKey;
  queue.collectedFolders.push_back(folderName);
  const QString directory = FolderDirectoryNames(queue.collectedFolders).back();
  for (const auto& record : folder->records) {
    if (!record) continue;
    if (!MatchRules(job, *record)) continue;
    auto copy = std::make_shared<ST_OST_FILE>(*record);
    copy->fileFolder = directory;
    copy->storeFolder = folderName;
    queue.records.push_back(std::move(copy));
  }
  folder->deleteOnRelease = false;
}

}  // namespace mailvert
