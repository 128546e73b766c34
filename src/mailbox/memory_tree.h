#pragma once
// A folder tree kept in memory: the sink the command line fills (and tests inspect). Items are
// owned by the tree; a TreeItem is a MemoryTree::Item*.
#include <QString>
#include <memory>
#include <vector>

#include "mailbox/folder_tree.h"

namespace mailvert {

class EngineApi;

class MemoryTree : public FolderTreeSink {
 public:
  struct Item {
    QString text;
    int image = 0;
    bool placeholder = false;
    bool expandedOnce = false;
    std::shared_ptr<FolderNode> node;
    Item* parent = nullptr;
    std::vector<std::unique_ptr<Item>> children;
  };

  const std::vector<std::unique_ptr<Item>>& topLevel() const { return top_.children; }
  void clear() { top_.children.clear(); }

  // Expands every folder item below `item` (nullptr: the whole tree) through `engine`, so the
  // tree holds the whole folder hierarchy.
  void expandAll(EngineApi& engine, Item* item = nullptr);

  TreeItem insertItem(TreeItem parent, const QString& text, int image) override;
  void insertPlaceholder(TreeItem parent) override;
  void setNode(TreeItem item, std::shared_ptr<FolderNode> node) override;
  std::shared_ptr<FolderNode> node(TreeItem item) const override;
  void setExpandedOnce(TreeItem item) override;
  bool isExpandedOnce(TreeItem item) const override;
  void removeFirstChild(TreeItem item) override;

 private:
  Item* itemOf(TreeItem item) { return item ? static_cast<Item*>(item) : &top_; }
  const Item* itemOf(TreeItem item) const { return item ? static_cast<const Item*>(item) : &top_; }
  Item top_;
};

}  // namespace mailvert
