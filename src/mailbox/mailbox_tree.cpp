// Opening a mailbox and its folder tree.
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <optional>
#include <vector>

#include "mailbox/engine_api.h"
#include "mailbox/engine_functions.h"
#include "mailbox/engine_operation.h"
#include "mapistore/tags.h"
#include "platform/prompts.h"

namespace mailvert {
namespace {

// Passed as the access flags of libpff_file_open below, so the mailbox is opened for reading only.
constexpr int kAccessRead = 1;  // LIBPFF_ACCESS_FLAG_READ

}  // namespace

// Each of the five names is compared whole and in any letter case, so "calendar" gives 0 but
// "Calendars" or "My Calendar" falls through to kImageFolder (1).
int FolderImageForName(const QString& name) {
  struct Entry {
    const char* name;
    int image;
  };
  static const Entry kImages[] = {
      {"Calendar", kImageCalendar}, {"Contacts", kImageContacts}, {"Journal", kImageJournal},
      {"Notes", kImageNotes},       {"Tasks", kImageTasks},
  };
  for (const Entry& e : kImages)
    if (name.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) return e.image;
  return kImageFolder;
}

// The caller counts from 1: insertFolderItems passes i + 1, so the third entry of a sibling list
// that cannot be named becomes "Folder 3".
QString MadeUpFolderName(int index) { return QStringLiteral("Folder %1").arg(index); }

// "  Inbox " shows as "Inbox"; a name of only spaces is kept as it is, so an item never loses the
// text the mailbox gave it.
QString FolderDisplayText(const QString& name) {
  const QString trimmed = name.trimmed();
  return trimmed.isEmpty() ? name : trimmed;
}

namespace {

// Why the file system will not let the file be read, or empty when it will.
QString unreadableFileReason(const QString& path) {
  // The checks run in order (a folder, a failed open, a zero size) and the first one that applies
  // is the reason; the QFile is closed when it leaves scope.
  const QFileInfo info(path);
  if (info.isDir()) return QStringLiteral("%1 is a folder, not a file.").arg(path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("%1: %2.").arg(path, file.errorString());
  if (file.size() == 0) return QStringLiteral("%1 is empty.").arg(path);
  return {};
}

}  // namespace

QString EngineApi::openProblem() const {
  // Written only by OpenMailbox, which holds the life lock exclusively.
  const std::shared_lock lock(lifeMutex_);
  return openProblem_;
}

// The Exclusive operation keeps every other operation out while the previous file and its handles
// are torn down and the new one is set up. Steps: signature check, release of an earlier file,
// initialize, open, corruption check, root folder, the IPM subtree id, then the first level of the
// tree.
OpenResult EngineApi::OpenMailbox(const QString& path, FolderTreeSink& tree) {
  const Operation operation(*this, nullptr, Operation::Kind::Exclusive);
  // Cleared first so that a problem left by an earlier opening is never reported for this one; the
  // NoEngine return below leaves it empty.
  openProblem_.clear();
  // The engine takes the path as the file system's bytes: the whole path, any length, any script.
  const QByteArray nativePath = QFile::encodeName(path);
  if (!usable()) return OpenResult::NoEngine;
  if (fn_->libpff_check_file_signature == nullptr) return OpenResult::OpenFailed;
  QString reason;
  // Three outcomes are handled: 0 means the file is not a mailbox, -1 means the check itself
  // failed, and any other value goes on to open the file.
  const int signature = CallEngineWithReason(*fn_, &reason, fn_->libpff_check_file_signature, nativePath.constData());
  if (signature == 0) {
    openProblem_ = QStringLiteral("%1 does not begin with the signature of an Outlook data file (.pst or .ost).").arg(path);
    prompts().informWithCause(QStringLiteral("Not a valid personal file folder: "), openProblem_);
    return OpenResult::NotAMailbox;
  }
  if (signature == -1) {
    // The system's reason comes first: it is what the user can act on.
    openProblem_ = unreadableFileReason(path);
    if (openProblem_.isEmpty()) openProblem_ = reason;
    prompts().informWithCause(QStringLiteral("Error validating personal file folder signature:"), openProblem_);
    return OpenResult::SignatureError;
  }
  // Uses `reason` as it stands when called: what "The mailbox is damaged" with reason "x" gives
  // "The mailbox is damaged: x", with no reason just the first part.
  auto failed = [&](const QString& what) {
    openProblem_ = reason.isEmpty() ? what : what + QStringLiteral(": ") + reason;
    return OpenResult::OpenFailed;
  };
  // A second opening through the same EngineApi replaces the first file and its handles.
  if (file_ != nullptr) {
    // The old handles are released while the old file still exists; the file is freed only when
    // its close returned 0.
    releaseHandlesLocked();
    auto* old = static_cast<libpff_file_t*>(file_);
    if (fn_->libpff_file_close != nullptr && CallEngine(*fn_, fn_->libpff_file_close, old) == 0 &&
        fn_->libpff_file_free != nullptr)
      CallEngine(*fn_, fn_->libpff_file_free, &old);
    file_ = nullptr;
  }
  // Only reasons from the steps below may reach failed(), not one left over from the signature
  // check.
  reason.clear();
  if (fn_->libpff_file_initialize == nullptr) return failed(QStringLiteral("The mailbox engine lacks an entry point"));
  libpff_file_t* file = nullptr;
  if (CallEngineWithReason(*fn_, &reason, fn_->libpff_file_initialize, &file) != 1)
    return failed(QStringLiteral("The mailbox engine could not start"));
  // The engine object is recorded before opening, so it stays on file_ on every failure below,
  // where the next opening's block above closes it.
  file_ = file;
  // Reset so that no folder can be marked as the IPM subtree until the new file's id is read; the
  // failure paths leave it 0.
  ipmSubtreeId_ = 0;
  if (fn_->libpff_file_open == nullptr ||
      CallEngineWithReason(*fn_, &reason, fn_->libpff_file_open, file, nativePath.constData(), kAccessRead) != 1)
    return failed(QStringLiteral("The file could not be opened as a mailbox; it may be damaged or of a kind not supported"));
  // Only 0 counts as undamaged: 1 and -1 both end the opening.
  if (fn_->libpff_file_is_corrupted == nullptr ||
      CallEngineWithReason(*fn_, &reason, fn_->libpff_file_is_corrupted, file) != 0)
    return failed(QStringLiteral("The mailbox is damaged"));
  if (fn_->libpff_file_get_root_folder == nullptr) return failed(QStringLiteral("The mailbox engine lacks an entry point"));
  libpff_item_t* root = nullptr;
  // The return value is not checked: a null root decides the failure, with whatever reason the
  // call left.
  CallEngineWithReason(*fn_, &reason, fn_->libpff_file_get_root_folder, file, &root);
  if (root == nullptr) return failed(QStringLiteral("The mailbox has no readable root folder"));
  adopt(FromEngine(root));

  ipmSubtreeId_ = readIpmSubtreeId();
  // The first-level handles are adopted before insertFolderItems runs, which skips any non-null
  // handle knownFolder does not accept.
  QList<SubFolder> firstLevel = subFoldersLocked(FromEngine(root));
  for (const SubFolder& sub : firstLevel) adopt(sub.handle);
  TreeItem rootItem = tree.insertItem(nullptr, path, kImageFolder);
  // Marking the root expanded once makes expandFolderItem return false for it, so removeFirstChild
  // never deletes its first real folder as if it were a placeholder.
  tree.setExpandedOnce(rootItem);
  insertFolderItems(tree, firstLevel, rootItem);
  return OpenResult::Opened;
}

// A shared operation on no handle; any missing entry point or failing call returns the default
// MailboxFormat, and known is set only after all three reads succeed.
MailboxFormat EngineApi::mailboxFormat() {
  const Operation operation(*this);
  MailboxFormat format;
  if (!usable() || file_ == nullptr || fn_->libpff_file_get_content_type == nullptr ||
      fn_->libpff_file_get_type == nullptr || fn_->libpff_file_get_encryption_type == nullptr)
    return format;
  auto* file = static_cast<libpff_file_t*>(file_);
  uint8_t contentType = 0;
  uint8_t fileType = 0;
  uint8_t encryption = 0;
  if (CallEngine(*fn_, fn_->libpff_file_get_content_type, file, &contentType) != 1 ||
      CallEngine(*fn_, fn_->libpff_file_get_type, file, &fileType) != 1 ||
      CallEngine(*fn_, fn_->libpff_file_get_encryption_type, file, &encryption) != 1)
    return format;
  format.known = true;
  // Every content type other than OST and PAB, PST included, is reported as "PST".
  switch (contentType) {
    case LIBPFF_FILE_CONTENT_TYPE_OST: format.kind = QStringLiteral("OST"); break;
    case LIBPFF_FILE_CONTENT_TYPE_PAB: format.kind = QStringLiteral("PAB"); break;
    default: format.kind = QStringLiteral("PST"); break;
  }
  // Both 64-bit file types count as unicode but only the 4K-page one has large pages; a 32-bit
  // file gives false for both.
  format.unicode = fileType == LIBPFF_FILE_TYPE_64BIT || fileType == LIBPFF_FILE_TYPE_64BIT_4K_PAGE;
  format.largePages = fileType == LIBPFF_FILE_TYPE_64BIT_4K_PAGE;
  switch (encryption) {
    case LIBPFF_ENCRYPTION_TYPE_NONE: format.encryption = QStringLiteral("none"); break;
    case LIBPFF_ENCRYPTION_TYPE_COMPRESSIBLE: format.encryption = QStringLiteral("compressible"); break;
    case LIBPFF_ENCRYPTION_TYPE_HIGH: format.encryption = QStringLiteral("high"); break;
    // An encryption value not listed is shown by its number, as "unknown (N)".
    default: format.encryption = QStringLiteral("unknown (%1)").arg(encryption); break;
  }
  return format;
}

// Returns 0 whenever anything is missing: an entry point, the store, its first record set, the
// 0x35E0 binary entry, or an entry of a size other than 24 bytes. The entry, the set and the store
// are released in that order, the reverse of how they were obtained.
std::uint32_t EngineApi::readIpmSubtreeId() {
  // The entry id is 24 bytes: flags (4), the store's record key (16), the folder's node id (4).
  constexpr uint32_t kIpmSubtreeEntryId = 0x35E0;
  constexpr uint32_t kBinary = 0x0102;
  constexpr size_t kEntryIdSize = 24;
  const EngineFunctions& fn = *fn_;
  if (file_ == nullptr || fn.libpff_file_get_message_store == nullptr ||
      fn.libpff_item_get_record_set_by_index == nullptr || fn.libpff_record_set_get_entry_by_type == nullptr ||
      fn.libpff_record_entry_get_data_size == nullptr || fn.libpff_record_entry_get_data == nullptr)
    return 0;
  libpff_item_t* store = nullptr;
  if (CallEngine(fn, fn.libpff_file_get_message_store, static_cast<libpff_file_t*>(file_), &store) != 1 ||
      store == nullptr)
    return 0;
  uint32_t id = 0;
  libpff_record_set_t* set = nullptr;
  if (CallEngine(fn, fn.libpff_item_get_record_set_by_index, store, 0, &set) == 1 && set != nullptr) {
    libpff_record_entry_t* entry = nullptr;
    if (CallEngine(fn, fn.libpff_record_set_get_entry_by_type, set, kIpmSubtreeEntryId, kBinary, &entry, uint8_t{0}) ==
            1 &&
        entry != nullptr) {
      size_t size = 0;
      uint8_t data[kEntryIdSize] = {};
      if (CallEngine(fn, fn.libpff_record_entry_get_data_size, entry, &size) == 1 && size == kEntryIdSize &&
          CallEngine(fn, fn.libpff_record_entry_get_data, entry, data, size) == 1)
        id = uint32_t(data[20]) | uint32_t(data[21]) << 8 | uint32_t(data[22]) << 16 | uint32_t(data[23]) << 24;
      if (fn.libpff_record_entry_free != nullptr) CallEngine(fn, fn.libpff_record_entry_free, &entry);
    }
    if (fn.libpff_record_set_free != nullptr) CallEngine(fn, fn.libpff_record_set_free, &set);
  }
  if (fn.libpff_item_free != nullptr) CallEngine(fn, fn.libpff_item_free, &store);
  return id;
}

// Takes no Operation of its own, so callers already hold one; 0 stands for both failure and an
// absent entry point.
std::uint32_t EngineApi::folderIdentifier(ItemHandle folder) {
  if (!usable() || folder == nullptr || fn_->libpff_item_get_identifier == nullptr) return 0;
  uint32_t id = 0;
  if (CallEngine(*fn_, fn_->libpff_item_get_identifier, ToEngine(folder), &id) != 1) return 0;
  return id;
}

// One SubFolder per index: a sub-folder that cannot be opened stays in the list with a null handle
// and the engine's reason, so a position still matches the sibling's index. A failed count sets
// `listFailure` and returns nothing; success leaves it untouched. The caller owns the returned
// handles.
QList<EngineApi::SubFolder> EngineApi::subFoldersLocked(ItemHandle folder, QString* listFailure) {
  QList<SubFolder> folders;
  if (!usable() || folder == nullptr || fn_->libpff_folder_get_number_of_sub_folders == nullptr) return folders;
  int count = 0;
  QString reason;
  if (CallEngineWithReason(*fn_, &reason, fn_->libpff_folder_get_number_of_sub_folders, ToEngine(folder), &count) != 1) {
    if (listFailure) *listFailure = reason.isEmpty() ? QStringLiteral("the engine gave no reason") : reason;
    return folders;
  }
  if (fn_->libpff_folder_get_sub_folder == nullptr) return folders;
  for (int i = 0; i < count; ++i) {
    libpff_item_t* sub = nullptr;
    reason.clear();
    if (CallEngineWithReason(*fn_, &reason, fn_->libpff_folder_get_sub_folder, ToEngine(folder), i, &sub) == 1 &&
        sub != nullptr)
      folders.append({FromEngine(sub), QString()});
    else
      folders.append({nullptr, reason.isEmpty() ? QStringLiteral("the engine gave no reason") : reason});
  }
  return folders;
}

// Failed entries are dropped here, so positions in the result no longer match sibling indexes.
QList<ItemHandle> EngineApi::listSubFoldersLocked(ItemHandle folder) {
  QList<ItemHandle> folders;
  for (const SubFolder& sub : subFoldersLocked(folder))
    if (sub.handle != nullptr) folders.append(sub.handle);
  return folders;
}

QList<FolderHandle> EngineApi::ListSubFolders(FolderHandle folder) {
  // Locks the folder's handle; the returned handles are adopted so that later calls on them pass
  // knownFolder.
  const Operation operation(*this, folder);
  if (!knownFolder(folder)) return {};
  QList<ItemHandle> folders = listSubFoldersLocked(folder);
  for (ItemHandle handle : folders) adopt(handle);
  return folders;
}

// Reads in two steps, size then value. A missing entry point, an absent name or an empty one
// returns nullopt without touching `failure`; only a failing size or read call writes it, so
// `failure` must be non-null.
std::optional<QString> EngineApi::readFolderName(ItemHandle folder, QString* failure) {
  const std::uint32_t entry = EntryType(mapistore::tags::PR_DISPLAY_NAME);
  if (!usable() || folder == nullptr || fn_->libpff_item_get_entry_value_utf8_string_size == nullptr ||
      fn_->libpff_item_get_entry_value_utf8_string == nullptr)
    return std::nullopt;
  QString reason;
  size_t size = 0;
  const int found = CallEngineWithReason(*fn_, &reason, fn_->libpff_item_get_entry_value_utf8_string_size,
                                         ToEngine(folder), 0, entry, &size, uint8_t{0});
  // A size call that returned -1 falls through to the check below, where `found != 1` reports it
  // as a failure.
  if (found == 0 || (found == 1 && size == 0)) return std::nullopt;  // no name, or an empty one
  std::vector<uint8_t> buffer(size, 0);
  if (found != 1 || CallEngineWithReason(*fn_, &reason, fn_->libpff_item_get_entry_value_utf8_string, ToEngine(folder),
                                         0, entry, buffer.data(), size, uint8_t{0}) != 1) {
    *failure = reason.isEmpty() ? QStringLiteral("the engine gave no reason") : reason;
    return std::nullopt;
  }
  // The stored size counts the terminating NUL: "Inbox" arrives with size 6 and gives length 5; a
  // buffer of NULs only gives an empty name and nullopt.
  const size_t length = strnlen(reinterpret_cast<const char*>(buffer.data()), size);
  const QString name = QString::fromUtf8(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(length));
  if (name.isEmpty()) return std::nullopt;
  return name;
}

void EngineApi::InsertFolderItems(FolderTreeSink& tree, const QList<FolderHandle>& folders, TreeItem parent) {
  // The handles carry no failure text; insertFolderItems takes each folder's own handle lock.
  const Operation operation(*this);
  QList<SubFolder> entries;
  for (FolderHandle folder : folders) entries.append({folder, QString()});
  insertFolderItems(tree, entries, parent);
}

void EngineApi::insertFolderItems(FolderTreeSink& tree, const QList<SubFolder>& folders, TreeItem parent) {
  // `i` counts every entry, skipped ones included, so a made-up "Folder N" keeps its place in the
  // engine's sibling list.
  for (qsizetype i = 0; i < folders.size(); ++i) {
    const SubFolder& sub = folders[i];
    const ItemHandle folder = sub.handle;
    if (folder != nullptr && !knownFolder(folder)) continue;
    // Another thread may read this folder meanwhile (our engine): its handle is used in turn.
    const auto handleLock = lockHandle(folder);
    auto node = std::make_shared<FolderNode>();
    node->folder = folder;
    if (folder == nullptr) {
      // The engine cannot open it: it is listed all the same, so that it is not lost unseen.
      node->name = MadeUpFolderName(int(i) + 1);
      node->problem = QStringLiteral("it could not be opened: %1").arg(sub.failure);
    } else {
      QString failure;
      const std::optional<QString> name = readFolderName(folder, &failure);
      node->name = name.value_or(MadeUpFolderName(int(i) + 1));
      if (!failure.isEmpty()) node->problem = QStringLiteral("its name could not be read: %1").arg(failure);
    }
    const QString text = FolderDisplayText(node->name);
    TreeItem item = tree.insertItem(parent, text, FolderImageForName(text));
    if (folder != nullptr) {
      // Only whether sub-folders exist matters here: the handles are released at once.
      QString listFailure;
      // Null entries count too: a folder whose sub-folders all fail to open still gets an expand
      // button, and expanding it lists them as made-up names with their problems.
      const QList<SubFolder> subFolders = subFoldersLocked(folder, &listFailure);
      if (!subFolders.isEmpty()) tree.insertPlaceholder(item);
      for (const SubFolder& s : subFolders) freeItem(s.handle);
      if (!listFailure.isEmpty()) {
        if (!node->problem.isEmpty()) node->problem += QStringLiteral("; ");
        node->problem += QStringLiteral("its sub-folders could not be listed: %1").arg(listFailure);
      }
    }
    if (folder != nullptr) {
      node->containerClass = ReadString(folder, 0, EntryType(mapistore::tags::PR_CONTAINER_CLASS));
      // A folder is marked only when the store's id was read; an unread id of 0 marks none.
      node->ipmSubtree = ipmSubtreeId_ != 0 && folderIdentifier(folder) == ipmSubtreeId_;
    }
    // The existing node object gets the new fields, so every other holder of that shared_ptr sees
    // them.
    if (std::shared_ptr<FolderNode> old = tree.node(item)) {
      *old = *node;  // an item that carries a node keeps it
      node = old;
    }
    tree.setNode(item, node);
  }
}

// Returns false for an item already expanded once. The mark comes first and the placeholder is
// removed before listing; a folder without sub-folders has no placeholder, and removeFirstChild
// then does nothing. The listing runs under the folder's handle lock, released before the children
// are inserted under their own locks.
bool EngineApi::expandFolderItem(FolderTreeSink& tree, TreeItem item) {
  const Operation operation(*this);
  if (tree.isExpandedOnce(item)) return false;
  tree.setExpandedOnce(item);
  tree.removeFirstChild(item);
  std::shared_ptr<FolderNode> node = tree.node(item);
  if (node && node->folder != nullptr && knownFolder(node->folder)) {
    QList<SubFolder> subFolders;
    {
      const auto handleLock = lockHandle(node->folder);
      subFolders = subFoldersLocked(node->folder);
    }
    for (const SubFolder& sub : subFolders) adopt(sub.handle);
    insertFolderItems(tree, subFolders, item);
  }
  return true;
}

// `failed` is set only when the count call returns -1; without libpff_folder_get_sub_message the
// count is 0, so callers never loop into a missing entry point.
int EngineApi::countMessagesLocked(ItemHandle folder, bool* failed, QStringList* problems) {
  if (failed) *failed = false;
  if (!usable() || folder == nullptr || fn_->libpff_folder_get_number_of_sub_messages == nullptr) return 0;
  int count = 0;
  QString reason;
  if (CallEngineWithReason(*fn_, &reason, fn_->libpff_folder_get_number_of_sub_messages, ToEngine(folder), &count) == -1) {
    if (failed) *failed = true;  // the folder's messages cannot be listed at all
    if (problems)
      *problems << QStringLiteral("its messages could not be listed: %1")
                       .arg(reason.isEmpty() ? QStringLiteral("the engine gave no reason") : reason);
    return 0;
  }
  return fn_->libpff_folder_get_sub_message == nullptr ? 0 : count;
}

// Relies on countMessagesLocked's guard for libpff_folder_get_sub_message. `failed` is only ever
// set, never cleared, so it collects failures across a loop; index 2 of 10 is reported as "item 3
// of 10".
ItemHandle EngineApi::openMessageLocked(ItemHandle folder, int index, int count, bool* failed, QStringList* problems) {
  libpff_item_t* message = nullptr;
  QString reason;
  if (usable() && CallEngineWithReason(*fn_, &reason, fn_->libpff_folder_get_sub_message, ToEngine(folder), index,
                                       &message) == 1 &&
      message != nullptr)
    return FromEngine(message);
  if (failed) *failed = true;
  if (problems)
    *problems << QStringLiteral("item %1 of %2 could not be read: %3")
                     .arg(index + 1)
                     .arg(count)
                     .arg(reason.isEmpty() ? QStringLiteral("the engine gave no reason") : reason);
  return nullptr;
}

// Only messages that opened are returned, and the caller owns them; `failed` covers both a failed
// count and any failed open.
QList<ItemHandle> EngineApi::listMessagesLocked(ItemHandle folder, bool* failed, QStringList* problems) {
  bool countFailed = false;
  const int count = countMessagesLocked(folder, &countFailed, problems);
  QList<ItemHandle> messages;
  bool openFailed = false;
  for (int i = 0; i < count; ++i)
    if (ItemHandle message = openMessageLocked(folder, i, count, &openFailed, problems)) messages.append(message);
  if (failed) *failed = countFailed || openFailed;
  return messages;
}

QList<MessageHandle> EngineApi::ListFolderMessages(FolderHandle folder) {
  const Operation operation(*this, folder);
  if (!knownFolder(folder)) return {};
  QList<ItemHandle> messages = listMessagesLocked(folder);
  for (ItemHandle handle : messages) adopt(handle);
  return messages;
}

// Takes no Operation of its own; the call's result is not checked, so a failed read leaves `type`
// at its starting value.
bool EngineApi::isEmailItem(ItemHandle item) {
  if (!usable() || item == nullptr || fn_->libpff_item_get_type == nullptr) return false;
  uint8_t type = 0;
  CallEngine(*fn_, fn_->libpff_item_get_type, ToEngine(item), &type);
  return type == LIBPFF_ITEM_TYPE_EMAIL;
}

// -1 tells a failure from an empty folder's 0; every item of the folder is counted, whatever its
// kind.
int EngineApi::folderItemCount(FolderHandle folder) {
  const Operation operation(*this, folder);
  if (!usable() || !knownFolder(folder) || fn_->libpff_folder_get_number_of_sub_messages == nullptr) return -1;
  int count = 0;
  if (CallEngine(*fn_, fn_->libpff_folder_get_number_of_sub_messages, ToEngine(folder), &count) != 1) return -1;
  return count;
}

// Each message is opened, tested with takesItem and released at once, so nothing is adopted; an
// unknown folder and a failed listing both give 0.
int EngineApi::countFolderMessages(FolderHandle folder, ItemKinds kinds) {
  const Operation operation(*this, folder);
  if (!knownFolder(folder)) return 0;
  int count = 0;
  for (ItemHandle message : listMessagesLocked(folder)) {
    if (takesItem(message, kinds)) ++count;
    freeItem(message);
  }
  return count;
}

}  // namespace mailvert
