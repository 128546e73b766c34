#pragma once
// The ticked folders of one save, in tree order: what the Save command hands to the save dialog.
#include <QList>
#include <QString>
#include <memory>

#include "mailbox/folder_tree.h"

namespace mailvert {

struct SaveSelection {
  QList<QString> folderNames;         // display names of the ticked folders
  QList<FolderHandle> folderHandles;  // their folder handles, in the same order
  QList<FolderPath> folderPaths;      // their places below the mailbox root, in the same order
  int folderCount = 0;                // number of folders collected
  // The nodes the names and handles come from; they keep both valid while the save runs, even
  // when the tree is reloaded in between.
  QList<std::shared_ptr<FolderNode>> nodes;
};

}  // namespace mailvert
