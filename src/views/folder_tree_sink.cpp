#include "views/folder_tree_sink.h"

#include <QIcon>
#include <QTreeWidget>

#include "views/form_left_view.h"

namespace mailvert {

QIcon folderImageIcon(int image) {
  static const char* const files[] = {":/icons/calendar.svg", ":/icons/folder.svg",
                                      ":/icons/contacts.svg", ":/icons/journal.svg",
                                      ":/icons/notes.svg",    ":/icons/tasks.svg"};
  if (image < 0 || image >= int(std::size(files))) return QIcon();
  static QIcon icons[std::size(files)];
  if (icons[image].isNull()) icons[image] = QIcon(QString::fromLatin1(files[image]));
  return icons[image];
}

TreeItem FolderTreeWidgetSink::handle(QTreeWidgetItem* item) {
  return item && item->type() == FolderTreeItem::Type ? static_cast<TreeItem>(item) : nullptr;
}

TreeItem FolderTreeWidgetSink::insertItem(TreeItem parent, const QString& text, int image) {
  auto* item = new FolderTreeItem;
  item->setText(0, text);
  item->setIcon(0, folderImageIcon(image));
  item->setData(0, CFormLeftView::ImageRole, image);
  item->setToolTip(0, text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Unchecked);
  if (parent) this->item(parent)->addChild(item);
  else tree_->addTopLevelItem(item);
  return static_cast<TreeItem>(item);
}

void FolderTreeWidgetSink::insertPlaceholder(TreeItem parent) {
  if (!parent) return;
  auto* item = new FolderTreeItem;
  item->setData(0, CFormLeftView::ImageRole, 0);
  item->setData(0, CFormLeftView::PlaceholderRole, true);
  item->setFlags(Qt::ItemIsEnabled);
  this->item(parent)->addChild(item);
}

void FolderTreeWidgetSink::setNode(TreeItem item, std::shared_ptr<FolderNode> node) {
  if (item) this->item(item)->node = std::move(node);
}

std::shared_ptr<FolderNode> FolderTreeWidgetSink::node(TreeItem item) const {
  return item ? this->item(item)->node : nullptr;
}

void FolderTreeWidgetSink::setExpandedOnce(TreeItem item) {
  if (item) this->item(item)->expandedOnce = true;
}

bool FolderTreeWidgetSink::isExpandedOnce(TreeItem item) const {
  return item && this->item(item)->expandedOnce;
}

void FolderTreeWidgetSink::removeFirstChild(TreeItem item) {
  if (!item) return;
  FolderTreeItem* parent = this->item(item);
  if (parent->childCount() > 0) delete parent->takeChild(0);
}

}  // namespace mailvert
