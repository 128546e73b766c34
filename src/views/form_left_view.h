#pragma once
// The left pane: the folder tree of the open mailbox, with a check box on every item. It fills the
// sub-folders of a folder when the folder is first expanded, reads the selected folder on a worker
// thread into CurrentContents (the Loading dialog shows meanwhile), and collects the ticked
// folders for a save.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "mailbox/engine_api.h"
#include "mailbox/folder_tree.h"
#include "views/folder_loader.h"
#include "saveflow/ui/processing_dlg.h"
#include "saveflow/save_selection.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace mailvert {

class FolderTreeWidgetSink;

class CFormLeftView : public QWidget {
  Q_OBJECT
 public:
  // Data roles of the tree items, for anyone who inspects the tree (tests, accessibility).
  // TickedRole: the folder itself is to be saved. The check box shows it with the folder's
  // sub-folders: ticked when all of them are, empty when none is, partly ticked otherwise.
  enum Role { ImageRole = Qt::UserRole + 1, PlaceholderRole, TickedRole };
  // The column with the number of items of each folder.
  static constexpr int CountColumn = 1;

  explicit CFormLeftView(QWidget* parent = nullptr);
  ~CFormLeftView() override;

  // The window that UWM_FOLDER_LOADED is passed on to (the main frame).
  void setMainFrame(QObject* frame) { mainFrame_ = frame; }
  QTreeWidget* tree() const { return tree_; }

  // Opens `path` with `engine` and, when it opened, replaces the tree with its folders; the engine
  // stays in use for the tree's expansions and folder loads until the next mailbox. A file that
  // does not open leaves the tree and the engine in use as they were. `retire` runs once the new
  // mailbox is open, before the old tree goes: the place to stop what still reads the old one.
  OpenResult LoadMailboxTree(const QString& path, std::shared_ptr<EngineApi> engine,
                             const std::function<void()>& retire = {});
  // Waits for the folder load in progress and drops every result not yet shown: called before the
  // engine is replaced.
  void discardLoads();
  // Appends the ticked folders under `start` (the first root item when null), depth first, to
  // `selection`; returns selection.folderCount.
  int CollectTickedFolders(SaveSelection& selection, QTreeWidgetItem* start = nullptr) const;

  // The node carried by `item`, or null (the root item, placeholders).
  std::shared_ptr<FolderNode> nodeOf(QTreeWidgetItem* item) const;
  bool loadInProgress() const;
  FolderLoader& loader() { return *loader_; }
  // The Loading dialog of the latest folder load while it shows.
  CProcessingDlg* loadingDialog() const { return loadingDialog_; }

 signals:
  // A folder load has been dealt with: `published` when its records went into CurrentContents.
  void folderLoadFinished(bool published);

 protected:
  bool event(QEvent* event) override;

 private:
  void onCurrentItemChanged(QTreeWidgetItem* current);
  void onItemExpanded(QTreeWidgetItem* item);
  // A check box clicked (or set): the folder and every sub-folder below it, read from the mailbox
  // where not yet in the tree, take the new state; the boxes above show what is ticked below them.
  void onItemChanged(QTreeWidgetItem* item, int column);
  void loadSubtree(QTreeWidgetItem* item);
  void tickSubtree(QTreeWidgetItem* item, bool ticked);
  void showTicks(QTreeWidgetItem* item);
  // Puts the item counts of the folders under `parent` into the count column.
  void showCounts(QTreeWidgetItem* parent);
  void onLoaded(const FolderLoadResult& result);
  void startFolderLoad(QTreeWidgetItem* item);
  void collect(QTreeWidgetItem* parent, SaveSelection& selection) const;
  // The place of a folder item below the mailbox root (the top of the personal folders left out).
  FolderPath folderPath(QTreeWidgetItem* item) const;

  QTreeWidget* tree_ = nullptr;
  std::unique_ptr<FolderTreeWidgetSink> sink_;
  std::shared_ptr<EngineApi> engine_;
  FolderLoader* loader_ = nullptr;
  QPointer<QObject> mainFrame_;
  QPointer<CProcessingDlg> loadingDialog_;
  QTreeWidgetItem* pendingItem_ = nullptr;
  quint64 generation_ = 0;
  std::weak_ptr<FolderContents> publishedContents_;  // the reading last put into CurrentContents
  bool ticking_ = false;
};

}  // namespace mailvert
