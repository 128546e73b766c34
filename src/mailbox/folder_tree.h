#pragma once
// The folder tree as the mailbox code sees it: a FolderNode per folder item and a small sink
// interface through which items are inserted. The desktop program's tree view implements the
// sink; the command line and the tests implement it without any widget.
#include <QList>
#include <QString>
#include <memory>

namespace mailvert {

// An item handed out by the engine (a folder, a message, an attachment, a recipient set).
// Opaque: only EngineApi looks inside.
struct EngineItem;
using ItemHandle = EngineItem*;
using FolderHandle = ItemHandle;
using MessageHandle = ItemHandle;
using AttachmentHandle = ItemHandle;

// The data carried by one folder item of the tree.
struct FolderNode {
  FolderHandle folder = nullptr;  // valid while the EngineApi that produced it is open; null for
                                  // a folder the engine could not open
  QString name;                   // the folder's display name as the mailbox has it (a made-up
                                  // one, "Folder N", when that cannot be read)
  QString problem;                // what could not be read of the folder, with the engine's
                                  // reason; empty when all of it was read
  QString containerClass;         // 0x3613 ("IPF.Note", "IPF.Appointment", ...); empty when absent
  // The top of the personal folders (the store's IPM subtree), the folder the mailbox's own
  // folders (Inbox, Calendar, ...) live in.
  bool ipmSubtree = false;
};

// The name a folder is listed under when its own cannot be read: "Folder N", N its place among its
// siblings counted from 1.
QString MadeUpFolderName(int index);
// The text a folder's item shows: its name trimmed, or the name as it is when that leaves nothing.
QString FolderDisplayText(const QString& name);

// One folder on the way from the top of the mailbox to a folder: its name, its container class
// and the folder it is (null when not known; folders are then told apart by name).
struct FolderStep {
  QString name;
  QString containerClass;
  FolderHandle folder = nullptr;
};
// A folder's place below the mailbox root, outermost first ("Inbox", "Projects"). The top of the
// personal folders is not part of it: it is the output's own top.
using FolderPath = QList<FolderStep>;

// Images of the tree's image list, chosen from a folder's display name.
enum FolderImage : int {
  kImageCalendar = 0,
  kImageFolder = 1,
  kImageContacts = 2,
  kImageJournal = 3,
  kImageNotes = 4,
  kImageTasks = 5,
};

// "Calendar" 0, "Contacts" 2, "Journal" 3, "Notes" 4, "Tasks" 5 (whole name, any letter case),
// anything else 1.
int FolderImageForName(const QString& name);

// An item of the tree as the sink identifies it (a QTreeWidgetItem*, a QStandardItem*, an index
// into a test's vector...). nullptr stands for the invisible top level.
using TreeItem = void*;

// Where the folder tree goes. All calls come from the thread that called OpenMailbox or
// expandFolderItem, while the EngineApi holds its lock: an implementation must not call back
// into the EngineApi from another thread and wait for it.
class FolderTreeSink {
 public:
  virtual ~FolderTreeSink() = default;

  // Appends an item with `text` and `image` (also its selected image) as the last child of
  // `parent` and returns it. The item carries no FolderNode yet.
  virtual TreeItem insertItem(TreeItem parent, const QString& text, int image) = 0;
  // Appends the placeholder child (empty text, image 0, no node) that gives a folder with
  // sub-folders its expand button before it was ever expanded.
  virtual void insertPlaceholder(TreeItem parent) = 0;
  // Attaches `node` to `item` (the root item and placeholders never get one).
  virtual void setNode(TreeItem item, std::shared_ptr<FolderNode> node) = 0;
  // The node attached to `item`, or null.
  virtual std::shared_ptr<FolderNode> node(TreeItem item) const = 0;

  // The "expanded once" state (TVIS_EXPANDEDONCE): set on the root item at opening, and by the
  // expansion step on a folder item the first time it is expanded.
  virtual void setExpandedOnce(TreeItem item) = 0;
  virtual bool isExpandedOnce(TreeItem item) const = 0;
  // Deletes the first child of `item` (the placeholder) when it has one.
  virtual void removeFirstChild(TreeItem item) = 0;
};

}  // namespace mailvert
