#pragma once
// EngineApi: the one way into the mailbox engine (our engine library or libpff, loaded at run time
// with dlopen). It holds the loaded library, the one mailbox file open at a time and the work folder
// that attachment files are written to, and it reads the folder tree and the e-mails of a folder
// into ST_OST_FILE records.
//
// Threads. Every operation below is safe to call from any thread. What may run at once depends on
// the engine:
//   - libpff cannot be shared between threads: every operation holds one lock for its whole
//     duration, so two threads never reach the engine at once, and a reading of a folder is one
//     operation from its first engine call to its last;
//   - our engine (it exports mailvert_engine_items_on_threads) lets different items be used on
//     different threads at once: an operation locks only the handle it works on (a folder, a
//     message, an attachment handed out by this EngineApi), so readings of different folders run
//     at once while two operations on one handle still take turns.
// Operations called from within an operation on the same thread take no further lock. EngineApi's
// own state (handles handed out, work folders, the reading counter) has a lock of its own, held
// only for moments. Opening a mailbox and close() wait until every operation in progress has ended.
//
// Lifetime. An EngineApi is shared: the owner (the main frame) keeps a std::shared_ptr, and every
// thread that reads through it keeps its own copy for as long as it reads, so the object is never
// destroyed under a reading. Before replacing it the owner calls close():
//   - close() asks a reading in progress to stop at the next message (readings return false),
//     then takes the lock, i.e. waits until the operation in progress has ended;
//   - it releases the FolderContents in CurrentContents when that one was read through this
//     EngineApi, frees every engine handle handed out, closes the mailbox file and unloads the
//     library;
//   - from the moment close() begins, every operation yields its empty result at once (empty text,
//     0, empty list), so a thread that still holds a copy, or a FolderNode of the old tree, never
//     reaches freed memory and cannot keep close() waiting.
// The destructor calls close() when nobody did. A FolderNode's folder handle is only used after a
// check that this EngineApi handed it out and is still open.
//
// Handles. Handles returned by ListSubFolders, ListFolderMessages and ListAttachments belong to the
// EngineApi and stay valid until close(); the callers never free them. ReadFolderMessages,
// countFolderMessages and the tree operations free the handles they use internally as they go.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "mailbox/folder_tree.h"
#include "mailbox/records.h"

namespace mailvert {

struct EngineFunctions;  // the resolved entry points

// What OpenMailbox did (the desktop program only looks at the tree; the command line reports it).
enum class OpenResult {
  Opened,          // root item and first level inserted
  NoEngine,        // the engine library is not loaded (or the EngineApi is closed)
  NotAMailbox,     // "Not a valid personal file folder: " was shown
  SignatureError,  // "Error validating personal file folder signature:" was shown
  OpenFailed,      // initialise, open, corruption test or root folder failed: silent, tree empty
};

// The format of the open mailbox, as the engine reports it.
struct MailboxFormat {
  bool known = false;   // false when no file is open or the engine lacks the calls
  QString kind;         // "PST", "OST" or "PAB"
  bool unicode = false; // 64-bit (Unicode) file; false for the 32-bit ANSI format
  bool largePages = false;  // 64-bit with 4 KiB pages
  QString encryption;   // "none", "compressible" or "high"
};

enum class BodyKind : int { PlainText = 0, Html = 2 };

// How much of a message a reading takes: what the message list shows, or the whole message with
// its property sets (for saving and the preview). Row is one row of the list and nothing more: no
// bodies, no attachment files (the attachments are only counted), no header block kept.
// Rules is a row with the texts the filter rules test (from, to, subject, dateText) as a whole
// reading gives them: no date of the list's own for items that were never delivered.
enum class ReadScope { List, Whole, Row, Rules };
// Which items of a folder a reading takes: the e-mails (what the message list shows), or every
// item whatever its kind (mail, reports, appointments, contacts, tasks, notes, ...: what a save
// writes).
enum class ItemKinds { Mail, Every };

class EngineApi {
 public:
  // The library named by the environment variable MAILVERT_ENGINE, else by setEngineLibrary(),
  // else our own engine (bundledEngine()). "libpff.so.1" selects Debian's libpff.
  EngineApi();
  // The library at `libraryPath` (a bare name is searched for the usual dlopen way).
  explicit EngineApi(const QString& libraryPath);
  ~EngineApi();
  EngineApi(const EngineApi&) = delete;
  EngineApi& operator=(const EngineApi&) = delete;

  // The engine library that new EngineApi objects load when MAILVERT_ENGINE is not set (a setting);
  // empty restores our own engine.
  static void setEngineLibrary(const QString& libraryPath);
  static QString engineLibrary();
  // Our engine library, found without the loader's search path: <program folder>/../<libdir>/
  // mailvert/libmailvert-engine.so when installed, else its place in the build tree.
  static QString bundledEngine();

  // See "Lifetime" above. Safe to call from any thread, more than once.
  void close();
  bool isClosed() const { return closed_.load(); }
  // The library is loaded (and the EngineApi not closed).
  bool isLoaded() const;
  // The engine lets readings of different folders run on different threads at once (see
  // "Threads" above); false for libpff.
  bool readsFoldersAtOnce() const { return itemsOnThreads_; }

  // --- Binding and property readers --------------------------------------------------------

  // A new, empty, private folder in the process's work folder (WorkRoot()): root + "/" + uuid +
  // "/". Empty when there is no work folder; without the trailing "/" when the name already existed.
  QString MakeWorkFolder();
  QString workFolder() const;

  // One string property of one record set, decoded from UTF-8 and trimmed at both ends; empty
  // when absent, empty or unreadable.
  QString ReadString(ItemHandle item, int setIndex, std::uint32_t entryType);
  // One 32-bit property; 0 when absent.
  std::int32_t ReadInt32(ItemHandle item, int setIndex, std::uint32_t entryType);
  // True when record set 0 of `item` holds a 32-bit property of that type.
  bool HasEntry(ItemHandle item, std::uint32_t entryType);
  // One binary property of one record set; empty when absent or unreadable.
  QByteArray ReadBinary(ItemHandle item, int setIndex, std::uint32_t entryType);
  // One FILETIME property of record set 0; nullopt when absent or unreadable.
  std::optional<std::uint64_t> ReadFileTime(ItemHandle item, std::uint32_t entryType);

  // --- Opening and the folder tree ---------------------------------------------------------

  // Checks the file's signature, opens it and inserts the root item (text `path`, image 1, state
  // "expanded once") and the first level of folders. The two signature messages go through
  // prompts(); other failures are silent and leave the tree empty. The whole native path is
  // handed to the engine, whatever its length or script.
  // The reason of the last failed OpenMailbox goes with those messages as their cause and stays
  // in openProblem().
  OpenResult OpenMailbox(const QString& path, FolderTreeSink& tree);
  QString openProblem() const;
  // The format of the open mailbox.
  MailboxFormat mailboxFormat();

  // The sub-folders of `folder`, in the engine's order (failed indexes left out).
  QList<FolderHandle> ListSubFolders(FolderHandle folder);
  // Inserts one item per folder as the last child of `parent`, with a placeholder child when the
  // folder has sub-folders and a FolderNode attached. A folder whose display name cannot be read,
  // or is empty, is listed as "Folder N" (N its place in `folders`, from 1), the reason in the
  // node's `problem`; a blank name is kept as it is (the item's text is trimmed).
  void InsertFolderItems(FolderTreeSink& tree, const QList<FolderHandle>& folders, TreeItem parent);
  // The expansion of a folder item: when `item` was not expanded before, marks it expanded once,
  // deletes its placeholder and inserts its sub-folders. Returns false when it had been expanded.
  bool expandFolderItem(FolderTreeSink& tree, TreeItem item);
  // Every item the engine lists in `folder` (e-mails and all other kinds), in the engine's order.
  QList<MessageHandle> ListFolderMessages(FolderHandle folder);
  // The number of e-mail messages (or items of every kind) in `folder`: the numbers
  // ReadFolderMessages would hand out.
  int countFolderMessages(FolderHandle folder, ItemKinds kinds = ItemKinds::Mail);
  // The number of items of every kind in `folder` as the mailbox states it (nothing is read);
  // -1 when unknown.
  int folderItemCount(FolderHandle folder);

  // --- Message extraction ------------------------------------------------------------------

  // Reads every e-mail of `folder` into new records appended to `contents`, numbered from 1, and
  // sets contents->tempFolder to the folder of this reading: each reading writes its attachment
  // files into a folder of its own under the work folder (workFolder + "reading-N/"), message n
  // under tempFolder + "n/". Does nothing when either argument is null. Returns false when the
  // reading did not run to its end (null argument, no engine, close() stopped it, or the engine
  // could not list every message of the folder: contents->readProblems then says what, with the
  // engine's reasons). With ReadScope::Whole every record also carries its property sets; with
  // ItemKinds::Every every item of the folder is read, not only its e-mails.
  bool ReadFolderMessages(FolderContents* contents, FolderHandle folder, ReadScope scope = ReadScope::List,
                          ItemKinds kinds = ItemKinds::Mail);
  // How much one part of a reading in parts holds at most: records, and bytes of attachments held
  // in memory (a part closes once it holds that many; one message may go beyond).
  struct PartLimits {
    int records = 256;
    qint64 heldBytes = 16 * 1024 * 1024;
  };
  // Receives one part of a reading; returning false ends the reading.
  using PartSink = std::function<bool(FolderContents& part)>;
  // Reads the items of `folder` as ReadFolderMessages does, but hands them to `sink` in parts of at
  // most `limits`, numbered on from part to part, so that a folder is never held whole. Every part
  // has the reading's folder as its tempFolder and does not delete it: the caller removes it (or a
  // message's folder in it) once the records are written. What could not be listed goes to
  // `problems`. `sink` runs on the calling thread under the engine's lock: it must not wait for a
  // thread that calls the engine. False when the reading did not run to its end (as
  // ReadFolderMessages) or `sink` ended it. Every record carries its item's sourceIndex; with
  // `wanted`, only the items at the indexes it accepts are read (the others are not even opened).
  bool ReadFolderInParts(FolderHandle folder, ReadScope scope, ItemKinds kinds, const PartLimits& limits,
                         const PartSink& sink, QStringList* problems = nullptr,
                         const std::function<bool(int index)>& wanted = {});
  // Reads one message into a new record numbered `number`, its attachments into
  // contents->tempFolder + number, and appends it to `contents`.
  void ReadMessage(MessageHandle message, int number, FolderContents* contents, ReadScope scope = ReadScope::List);
  // The message list's reading of a folder, a slice at a time: the items of `folder` (every kind)
  // from index `first` on, at most `count` of them, read as rows (ReadScope::Row, kept as what the
  // list shows of each) and appended to `rows`, numbered on from `firstNumber`, each with its
  // sourceIndex. Returns the index to go on from (`first` + the items looked at), or -1 when
  // nothing can be read (no engine, close() has begun, a folder this EngineApi did not hand out).
  // `total`, when given, gets the number of items of the folder; an item the engine cannot hand out
  // is left out and named in `problems`. Each call is one operation: the lock is free again between
  // slices.
  int ReadFolderRows(FolderHandle folder, int first, int count, int firstNumber, QList<MessageRow>* rows,
                     int* total = nullptr, QStringList* problems = nullptr);
  // A save's walk over a folder, a slice at a time: the items of `folder` (every kind) from index
  // `first` on, at most `count` of them; each item the engine hands out is passed to `visit` with
  // its index and, when `scope` is given, the record read with that scope (else null: the item is
  // only opened). Returns as ReadFolderRows; an item the engine cannot hand out is left out and
  // named in `problems`. `visit` runs under the engine's lock.
  using ItemVisitor = std::function<void(int index, const ST_OST_FILE* record)>;
  int WalkFolderItems(FolderHandle folder, int first, int count, std::optional<ReadScope> scope, const ItemVisitor& visit,
                      int* total = nullptr, QStringList* problems = nullptr);
  // ReadFolderMessages a slice at a time, with every kind of item: the items of `folder` from index
  // `first` on, at most `count` of them, read with `scope` into new records appended to `contents`
  // and numbered on from its last record, their attachment files under contents->tempFolder (made
  // on the first call). Returns the index to go on from, or -1 when nothing can be read; `total`
  // gets the number of items. An item the engine cannot hand out is left out and named in
  // contents->readProblems. Each call is one operation: the lock is free again between slices.
  int ReadFolderItems(FolderContents* contents, FolderHandle folder, int first, int count, ReadScope scope,
                      int* total = nullptr);
  // The item a row of `contents` stands for (contents.sourceFolder, row.sourceIndex), read whole
  // under the row's number, its attachment files in a folder of its own under contents.tempFolder
  // (made on first use). Null when the row has no source or the item cannot be read.
  std::shared_ptr<ST_OST_FILE> ReadWholeItem(FolderContents& contents, const ST_OST_FILE& row);
  std::shared_ptr<ST_OST_FILE> ReadWholeItem(FolderContents& contents, const MessageRow& row);
  // The same for the item at `sourceIndex`, read under the key `number`.
  std::shared_ptr<ST_OST_FILE> ReadWholeItem(FolderContents& contents, int sourceIndex, const QString& number);
  // Every property of record set `setIndex` of `item` (a message, the recipients of a message, an
  // attachment), in the engine's order. Named properties the mailbox's name-to-id map does not
  // resolve are left out. Empty when the engine lacks the record-set calls.
  PropertySet ReadPropertySet(ItemHandle item, int setIndex);
  // The Internet header block (0x007D) as a map from field name (as written) to value.
  QMap<QString, QString> ParseTransportHeaders(MessageHandle message);
  // The same parsing on a block of text (trimmed already).
  static QMap<QString, QString> ParseHeaderBlock(const QString& block);
  // "Name <address>" per recipient of `type` (1 To, 2 Cc, 3 Bcc) with a display name and an
  // address holding "@".
  QStringList ReadRecipients(MessageHandle message, int type);
  // Every recipient row, structured, in the mailbox's order.
  QList<RecipientEntry> ReadRecipientEntries(MessageHandle message);
  // The plain-text body (UTF-8 from the engine) or the HTML body (decoded by the charset the HTML
  // declares, else the message's internet code page, else UTF-8 when valid, else Windows-1252),
  // trimmed at both ends.
  QString ReadBody(MessageHandle message, BodyKind kind);
  // The message's attachments, in the engine's order.
  QList<AttachmentHandle> ListAttachments(MessageHandle message);
  // Writes the attachment's data to a new file at `path` in pieces of 64 KiB, reading on after
  // short reads. True when every byte was written; false when the file could not be made or the
  // engine failed before the end (the file then holds the bytes read so far, without a gap).
  bool SaveAttachmentData(AttachmentHandle attachment, const QString& path);
  // Reads the attachment's data into `bytes` (made non-null, also when empty). True when every
  // byte was read; false when the engine failed before the end (`bytes` then holds what was read).
  bool ReadAttachmentData(AttachmentHandle attachment, QByteArray& bytes);

  // Readings for a conversion hold attachments of at most `bytes` in memory (the records'
  // `attachmentHeld`) instead of writing them to files; larger ones still go to files. 0, the
  // default, writes every attachment to a file: the preview and the attachment list need the files.
  void setHeldAttachmentLimit(qint64 bytes) { heldAttachmentLimit_ = bytes; }

 private:
  struct Library;
  // A reading of one message into `record`, its attachment files under `messageFolder`;
  // embedded messages recurse with `depth` + 1.
  void readMessageInto(ItemHandle message, ST_OST_FILE& record, const QString& messageFolder, int depth,
                       ReadScope scope);
  void readAttachments(ItemHandle message, ST_OST_FILE& record, const QString& messageFolder, int depth,
                       ReadScope scope);
  // `delivered`, when given, gets the size of the body as the engine delivered it, in the unit
  // of its stored value: bytes of UTF-16 for the plain text, bytes for the HTML.
  QString readBodyLocked(ItemHandle message, BodyKind kind, int internetCodePage, qint64* delivered = nullptr);
  // The entries of an item's first record set: entry type -> value type and stored size. Empty
  // when the engine does not offer record sets.
  QMap<std::uint32_t, std::pair<std::uint32_t, qint64>> readStoredSizes(ItemHandle item);
  // Every recipient row with its recipient display name (0x5FF6) beside the structured entry.
  // With `columns`, also every column of every row.
  QList<std::pair<RecipientEntry, QString>> readRecipientRows(ItemHandle message, QList<PropertySet>* columns = nullptr);
  // A sub-folder as the engine hands it out: its handle, or null with the engine's reason.
  struct SubFolder {
    ItemHandle handle = nullptr;
    QString failure;
  };
  QList<ItemHandle> listSubFoldersLocked(ItemHandle folder);
  // Every sub-folder index of `folder`, those the engine cannot open included; `listFailure` gets
  // the engine's reason when the sub-folders cannot be counted.
  QList<SubFolder> subFoldersLocked(ItemHandle folder, QString* listFailure = nullptr);
  void insertFolderItems(FolderTreeSink& tree, const QList<SubFolder>& folders, TreeItem parent);
  // The display name of a folder as stored (not trimmed); nullopt when it cannot be read, with
  // the engine's reason in `failure`.
  std::optional<QString> readFolderName(ItemHandle folder, QString* failure);
  // `failed`, when given, is set when the engine could not list every message of the folder;
  // `problems`, when given, gets what could not be listed, with the engine's reasons.
  QList<ItemHandle> listMessagesLocked(ItemHandle folder, bool* failed = nullptr, QStringList* problems = nullptr);
  // The same one at a time: the number of messages of `folder` (0 when they cannot be listed:
  // `failed` set and the reason in `problems`), and the handle of message `index` of `count`
  // (null when the engine cannot hand it out: `failed` set, the reason in `problems`).
  int countMessagesLocked(ItemHandle folder, bool* failed, QStringList* problems);
  ItemHandle openMessageLocked(ItemHandle folder, int index, int count, bool* failed, QStringList* problems);
  bool isEmailItem(ItemHandle item);
  bool takesItem(ItemHandle item, ItemKinds kinds) { return kinds == ItemKinds::Every || isEmailItem(item); }
  // The node id of the store's IPM subtree (from the message store's 0x35E0 entry id); 0 when the
  // engine cannot tell.
  std::uint32_t readIpmSubtreeId();
  std::uint32_t folderIdentifier(ItemHandle folder);
  bool knownFolder(ItemHandle folder) const;
  // The engine is loaded and no close() has begun. (fn_ is read only when no close() has begun:
  // close() changes it, and it waits for every operation.)
  bool usable() const { return !stopRequested_.load() && fn_ != nullptr; }
  QString openProblem_;
  ItemHandle adopt(ItemHandle handle);  // registers a handle freed at close()
  void freeItem(ItemHandle handle);
  void closeLocked();
  void releaseHandlesLocked();  // frees every handle handed out (close, a second opening)
  // A new reading folder under the work folder (made anew when it has gone).
  QString nextReadingFolder();
  QString makeWorkFolderLocked();

  // One operation (see "Threads" above): an object of this class lives for the operation's
  // duration. The outermost operation of a thread takes the locks; operations it calls take none.
  class Operation;
  // The lock of one handle handed out by this EngineApi: empty when the engine takes every call
  // under one lock anyway, or when the handle is not one handed out (a handle private to a reading).
  std::unique_lock<std::recursive_mutex> lockHandle(ItemHandle handle) const;

  // Held shared by every operation, exclusively by OpenMailbox and close().
  mutable std::shared_mutex lifeMutex_;
  // Held for a whole operation when the engine cannot be shared between threads.
  mutable std::mutex engineMutex_;
  // EngineApi's own state: owned_, handleLocks_, workFolder_, workFolders_, readings_.
  mutable std::mutex stateMutex_;
  bool itemsOnThreads_ = false;  // the engine lets different items be used on different threads
  std::atomic<bool> closed_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<qint64> heldAttachmentLimit_{0};
  std::unique_ptr<Library> library_;
  const EngineFunctions* fn_ = nullptr;  // null when the library is not loaded
  void* file_ = nullptr;                 // libpff_file_t*
  QString workFolder_;
  std::uint32_t ipmSubtreeId_ = 0;       // of the open mailbox; 0 when not known
  QStringList workFolders_;              // every work folder this EngineApi made
  int readings_ = 0;
  std::unordered_set<ItemHandle> owned_; // handles handed out, freed at close()
  // The lock of each handle handed out, made when first needed (our engine only).
  mutable std::unordered_map<ItemHandle, std::unique_ptr<std::recursive_mutex>> handleLocks_;
};

}  // namespace mailvert
