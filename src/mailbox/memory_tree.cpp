#include "mailbox/memory_tree.h"

#include "mailbox/engine_api.h"

namespace mailvert {

TreeItem MemoryTree::insertItem(TreeItem parent, const QString& text, int image) {
  Item* p = itemOf(parent);
  auto item = std::make_unique<Item>();
  item->text = text;
  item->image = image;
  item->parent = p;
  p->children.push_back(std::move(item));
  return p->children.back().get();
}

void MemoryTree::insertPlaceholder(TreeItem parent) {
  Item* p = itemOf(parent);
  auto item = std::make_unique<Item>();
  item->placeholder = true;
  item->parent = p;
  p->children.push_back(std::move(item));
}

void MemoryTree::setNode(TreeItem item, std::shared_ptr<FolderNode> node) { itemOf(item)->node = std::move(node); }

std::shared_ptr<FolderNode> MemoryTree::node(TreeItem item) const { return itemOf(item)->node; }

void MemoryTree::setExpandedOnce(TreeItem item) { itemOf(item)->expandedOnce = true; }

bool MemoryTree::isExpandedOnce(TreeItem item) const { return itemOf(item)->expandedOnce; }

void MemoryTree::removeFirstChild(TreeItem item) {
  Item* p = itemOf(item);
  if (!p->children.empty()) p->children.erase(p->children.begin());
}

void MemoryTree::expandAll(EngineApi& engine, Item* item) {
  Item* p = item ? item : &top_;
  if (item && !item->expandedOnce && !item->children.empty() && item->children.front()->placeholder)
    engine.expandFolderItem(*this, item);
  for (auto& child : p->children)
    if (!child->placeholder) expandAll(engine, child.get());
}

}  // namespace mailvert
