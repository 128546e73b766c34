#pragma once
// The mailbox's folder tree sink on a QTreeWidget: each tree item is a FolderTreeItem carrying its
// FolderNode, its image index and its "expanded once" state.
#include <QTreeWidgetItem>
#include <memory>

#include "mailbox/folder_tree.h"

class QTreeWidget;

namespace mailvert {

class FolderTreeItem : public QTreeWidgetItem {
 public:
  static constexpr int Type = QTreeWidgetItem::UserType + 1;
  FolderTreeItem() : QTreeWidgetItem(Type) {}

  std::shared_ptr<FolderNode> node;
  bool expandedOnce = false;
};

// The tree's icon for an image index of the folder tree (0 calendar ... 5 tasks).
QIcon folderImageIcon(int image);

class FolderTreeWidgetSink : public FolderTreeSink {
 public:
  explicit FolderTreeWidgetSink(QTreeWidget* tree) : tree_(tree) {}

  TreeItem insertItem(TreeItem parent, const QString& text, int image) override;
  void insertPlaceholder(TreeItem parent) override;
  void setNode(TreeItem item, std::shared_ptr<FolderNode> node) override;
  std::shared_ptr<FolderNode> node(TreeItem item) const override;
  void setExpandedOnce(TreeItem item) override;
  bool isExpandedOnce(TreeItem item) const override;
  void removeFirstChild(TreeItem item) override;

  static FolderTreeItem* item(TreeItem handle) { return static_cast<FolderTreeItem*>(handle); }
  static TreeItem handle(QTreeWidgetItem* item);

 private:
  QTreeWidget* tree_;
};

}  // namespace mailvert
