#pragma once
// The desktop program's save, with a folder never held whole. The collection walks every ticked
// folder once, reading of each item only the texts the rules test (nothing when no rule applies),
// and keeps which items passed; the conversion then reads the folders again in parts of bounded
// size on a thread of its own and writes the items that passed while the next part is read.
// Numbering, log lines and their order, the progress range and the summary are those of a
// conversion of the same messages held in the queue.
#include <QString>
#include <atomic>

#include "export/conversion.h"
#include "mailbox/folder_tree.h"
#include "mailbox/records.h"
#include "saveflow/collect.h"
#include "saveflow/save_job.h"

namespace mailvert {

class EngineApi;

// Collects one ticked folder (display name `folderName`, at `path` below the mailbox root) into
// `queue` for `job`: records the folder among those collected and, in queue.collectedItems, which
// of its items pass the rules (queue.source is set to `engine`). `walked`, when given, is advanced
// by every item looked at. False when the folder was not read to its end: the queue's readProblems
// then has a line that names it and says why.
bool CollectFolderItems(FolderContents& queue, SaveJob& job, const SaveDialogValues& dialog, const QString& folderName,
                        FolderHandle folder, const FolderPath& path, const std::shared_ptr<EngineApi>& engine,
                        std::atomic<int>* walked = nullptr);

// Converts what CollectFolderItems collected into context.queue, reading each folder again in
// parts from the queue's source. A queue that holds records is converted as RunConversion does.
void RunStreamedConversion(ConversionContext& context);

}  // namespace mailvert
