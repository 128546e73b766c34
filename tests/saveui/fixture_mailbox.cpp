/*
 * Opens a fixture mailbox through an EngineApi and finds folders in its in-memory tree by their
 * displayed text. The constructor opens the mailbox and expands the whole tree once. `folder` then
 * walks that tree depth first, and `tick` turns a list of names into a SaveSelection from the
 * nodes that `folder` finds.
 */
#include "fixture_mailbox.h"

#include <functional>

namespace saveuitest {

using mailvert::MemoryTree;

FixtureMailbox::FixtureMailbox(const QString& path, const QString& engineLibrary)
    : engine(engineLibrary.isEmpty() ? std::make_shared<mailvert::EngineApi>()
                                     : std::make_shared<mailvert::EngineApi>(engineLibrary)) {
  opened = engine->OpenMailbox(path, tree) == mailvert::OpenResult::Opened;
  if (opened) tree.expandAll(*engine);
}

std::shared_ptr<mailvert::FolderNode> FixtureMailbox::folder(const QString& name) const {
  std::function<std::shared_ptr<mailvert::FolderNode>(const std::vector<std::unique_ptr<MemoryTree::Item>>&)> walk =
      [&](const std::vector<std::unique_ptr<MemoryTree::Item>>& items) -> std::shared_ptr<mailvert::FolderNode> {
    for (const auto& item : items) {
      // An item with no node is never returned, even when its text matches, but its children are
      // still searched.
      if (item->node && item->text == name) return item->node;
      if (auto found = walk(item->children)) return found;
    }
    return nullptr;
  };
  return walk(tree.topLevel());
}

mailvert::SaveSelection FixtureMailbox::tick(const QStringList& names) const {
  mailvert::SaveSelection folders;
  for (const QString& name : names) {
    auto node = folder(name);
    // Unknown names are skipped, so folderCount can end up below names.size().
    if (!node) continue;
    folders.folderNames << node->name;
    folders.folderHandles << node->folder;
    folders.nodes << node;
    ++folders.folderCount;
  }
  return folders;
}

}  // namespace saveuitest
