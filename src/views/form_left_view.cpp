#include "views/form_left_view.h"

#include <QApplication>
#include <QEvent>
#include <QSignalBlocker>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "mailbox/engine_api.h"
#include "platform/prompts.h"
#include "views/background_release.h"
#include "views/folder_tree_sink.h"
#include "saveflow/ui/processing_dlg.h"
#include "platform/window_messages.h"

namespace mailvert {

namespace {
bool isPlaceholder(QTreeWidgetItem* item) { return item->data(0, CFormLeftView::PlaceholderRole).toBool(); }
bool isTicked(QTreeWidgetItem* item) { return item->data(0, CFormLeftView::TickedRole).toBool(); }
}  // namespace

CFormLeftView::CFormLeftView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("formLeftView"));
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("tree1002"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(2);
  tree_->setRootIsDecorated(true);
  tree_->setUniformRowHeights(true);
  tree_->setIconSize(QSize(16, 16));
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setAnimated(false);
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  tree_->header()->setSectionResizeMode(CountColumn, QHeaderView::ResizeToContents);
  sink_ = std::make_unique<FolderTreeWidgetSink>(tree_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 2, 1, 1);
  layout->addWidget(tree_);

  loader_ = new FolderLoader(this);
  connect(loader_, &FolderLoader::loaded, this, &CFormLeftView::onLoaded);
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { onCurrentItemChanged(current); });
  connect(tree_, &QTreeWidget::itemExpanded, this, &CFormLeftView::onItemExpanded);
  connect(tree_, &QTreeWidget::itemChanged, this, &CFormLeftView::onItemChanged);
}

CFormLeftView::~CFormLeftView() {
  // The loader's worker must not outlive the engine copy it may hold; it is a child and goes with
  // this view, after the reading in progress has ended.
  tree_->blockSignals(true);
}

std::shared_ptr<FolderNode> CFormLeftView::nodeOf(QTreeWidgetItem* item) const {
  TreeItem handle = FolderTreeWidgetSink::handle(item);
  return handle ? sink_->node(handle) : nullptr;
}

bool CFormLeftView::loadInProgress() const { return loader_->busy(); }

OpenResult CFormLeftView::LoadMailboxTree(const QString& path, std::shared_ptr<EngineApi> engine,
                                          const std::function<void()>& retire) {
  if (!engine) return OpenResult::NoEngine;
  // The new root goes in after the old one; the old one goes only when the new file opened.
  const int before = tree_->topLevelItemCount();
  const OpenResult result = engine->OpenMailbox(path, *sink_);
  if (result != OpenResult::Opened) {
    while (tree_->topLevelItemCount() > before) delete tree_->takeTopLevelItem(before);
    return result;
  }
  if (retire) retire();
  pendingItem_ = nullptr;
  {
    // Leaving the old tree selects nothing new, and so starts no load.
    const QSignalBlocker quiet(tree_);
    tree_->setCurrentItem(nullptr);
    for (int i = 0; i < before; ++i) delete tree_->takeTopLevelItem(0);
  }
  engine_ = std::move(engine);
  // The root item is filled already; show its first level.
  if (QTreeWidgetItem* root = tree_->topLevelItem(0)) {
    showCounts(root);
    root->setExpanded(true);
  }
  return result;
}

void CFormLeftView::discardLoads() {
  ++generation_;  // whatever is still on its way is older than this
  loader_->cancel();
  loader_->waitIdle();
}

void CFormLeftView::onItemExpanded(QTreeWidgetItem* item) {
  TreeItem handle = FolderTreeWidgetSink::handle(item);
  if (!handle || !engine_) return;
  const bool ticking = ticking_;
  ticking_ = true;
  // Sub-folders that come in under a ticked folder are ticked with it.
  if (engine_->expandFolderItem(*sink_, handle) && isTicked(item) && item->checkState(0) == Qt::Checked)
    for (int i = 0; i < item->childCount(); ++i) tickSubtree(item->child(i), true);
  showCounts(item);
  ticking_ = ticking;
}

void CFormLeftView::onItemChanged(QTreeWidgetItem* item, int column) {
  if (ticking_ || column != 0 || isPlaceholder(item)) return;
  const Qt::CheckState state = item->checkState(0);
  if (state == Qt::PartiallyChecked) return;
  ticking_ = true;
  const bool ticked = state == Qt::Checked;
  if (ticked) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    loadSubtree(item);
    QApplication::restoreOverrideCursor();
  }
  tickSubtree(item, ticked);
  for (QTreeWidgetItem* above = item->parent(); above; above = above->parent()) showTicks(above);
  ticking_ = false;
}

void CFormLeftView::loadSubtree(QTreeWidgetItem* item) {
  if (!engine_) return;
  if (TreeItem handle = FolderTreeWidgetSink::handle(item)) engine_->expandFolderItem(*sink_, handle);
  showCounts(item);
  for (int i = 0; i < item->childCount(); ++i)
    if (!isPlaceholder(item->child(i))) loadSubtree(item->child(i));
}

void CFormLeftView::tickSubtree(QTreeWidgetItem* item, bool ticked) {
  if (isPlaceholder(item)) return;
  item->setData(0, TickedRole, ticked);
  item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
  for (int i = 0; i < item->childCount(); ++i) tickSubtree(item->child(i), ticked);
}

void CFormLeftView::showCounts(QTreeWidgetItem* parent) {
  if (!engine_) return;
  for (int i = 0; i < parent->childCount(); ++i) {
    QTreeWidgetItem* child = parent->child(i);
    if (!child->text(CountColumn).isEmpty()) continue;
    const std::shared_ptr<FolderNode> node = nodeOf(child);
    if (!node || !node->folder) continue;
    const int count = engine_->folderItemCount(node->folder);
    if (count <= 0) continue;
    child->setText(CountColumn, QString::number(count));
    child->setTextAlignment(CountColumn, Qt::AlignRight | Qt::AlignVCenter);
    child->setForeground(CountColumn, tree_->palette().brush(QPalette::PlaceholderText));
    child->setToolTip(CountColumn, QStringLiteral("%1 item(s)").arg(count));
  }
}

void CFormLeftView::showTicks(QTreeWidgetItem* item) {
  bool all = isTicked(item) || !nodeOf(item);  // the root item is no folder of its own
  bool any = isTicked(item);
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    if (isPlaceholder(child)) continue;
    const Qt::CheckState state = child->checkState(0);
    all = all && state == Qt::Checked;
    any = any || state != Qt::Unchecked;
  }
  item->setCheckState(0, all && any ? Qt::Checked : any ? Qt::PartiallyChecked : Qt::Unchecked);
}

void CFormLeftView::onCurrentItemChanged(QTreeWidgetItem* current) {
  if (!current) return;
  pendingItem_ = current;
  startFolderLoad(current);
}

void CFormLeftView::startFolderLoad(QTreeWidgetItem* item) {
  auto done = std::make_shared<WaitEvent>(QStringLiteral("CONEVENTTEST"));
  cWaitDlgThread wait;
  wait.eventName = done->name();
  wait.showStop = true;
  wait.caption = kFolderLoadCaption;
  loadingDialog_ = wait.start(done, window());

  FolderLoadRequest request;
  request.generation = ++generation_;
  request.engine = engine_;
  request.node = nodeOf(item);
  request.done = std::move(done);
  loader_->enqueue(std::move(request));
}

void CFormLeftView::onLoaded(const FolderLoadResult& result) {
  const bool current = result.generation == generation_;
  const std::shared_ptr<FolderContents>& contents = result.contents;
  if (current && contents) {
    // The rows of a slice join the folder's rows here, on the GUI thread that lists them.
    contents->rows.append(result.rows);
    contents->readProblems.append(result.readProblems);
    contents->rowsExpected = result.final ? -1 : result.total;
    if (result.final) contents->rows.squeeze();  // no room kept for rows that will not come
  }
  if (!result.error.isEmpty() && current) {
    const QString name = result.node ? result.node->name : QString();
    const int read = contents ? int(qMax(contents->records.size(), contents->rows.size())) : 0;
    prompts().inform(QStringLiteral("The folder \"%1\" could not be read completely: %2\n"
                                    "%3 message(s) were read before the failure.")
                         .arg(name, result.error)
                         .arg(read));
  }
  // The first slice of a reading shows its rows at once; a reading in one go shows them at its
  // end. A reading that was stopped because the mailbox is being replaced shows nothing; one that
  // failed shows what it read.
  const bool shown = current && contents && publishedContents_.lock() == contents;
  if (current && contents && !shown && (!result.final || result.complete || !result.error.isEmpty())) {
    std::shared_ptr<FolderContents> left = CurrentContents().get();
    CurrentContents().set(contents);
    ReleaseInBackground(std::move(left));
    publishedContents_ = contents;
  }
  if (current) sendWindowMessage(this, UWM_FOLDER_LOADED);
  if (result.final) {
    emit folderLoadFinished(current && contents && publishedContents_.lock() == contents);
  }
}

bool CFormLeftView::event(QEvent* event) {
  if (isWindowMessage(event, UWM_FOLDER_LOADED)) {
    postWindowMessage(mainFrame_, UWM_FOLDER_LOADED);
    return true;
  }
  return QWidget::event(event);
}

int CFormLeftView::CollectTickedFolders(SaveSelection& selection, QTreeWidgetItem* start) const {
  if (!start) start = tree_->topLevelItem(0);
  if (start) collect(start, selection);
  return selection.folderCount;
}

FolderPath CFormLeftView::folderPath(QTreeWidgetItem* item) const {
  FolderPath path;
  for (QTreeWidgetItem* at = item; at; at = at->parent()) {
    std::shared_ptr<FolderNode> node = nodeOf(at);
    if (!node) break;  // the root item: the mailbox file
    // The top of the personal folders is the output's own top, not a folder in it.
    const bool top = !at->parent() || !nodeOf(at->parent());
    if (top && node->ipmSubtree && at != item) break;
    path.prepend(FolderStep{node->name, node->containerClass, node->folder});
  }
  return path;
}

void CFormLeftView::collect(QTreeWidgetItem* parent, SaveSelection& selection) const {
  for (int i = 0; i < parent->childCount(); ++i) {
    QTreeWidgetItem* child = parent->child(i);
    if (isTicked(child)) {
      if (std::shared_ptr<FolderNode> node = nodeOf(child)) {
        selection.folderNames.append(node->name);
        selection.folderHandles.append(node->folder);
        selection.folderPaths.append(folderPath(child));
        selection.nodes.append(node);
        ++selection.folderCount;
      }
    }
    collect(child, selection);
  }
}

}  // namespace mailvert
