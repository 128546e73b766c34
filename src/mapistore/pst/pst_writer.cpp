/*
 * Writes a complete PST or OST store to a temporary file beside the target and renames it into
 * place in finish(). PstWriter forwards every call to Impl, which owns the NdbWriter and a map of
 * FolderRecords keyed by NID. The constructor creates the root, the IPM subtree, the search root
 * and Deleted Items. After that, addFolder and addMessage may be called in any order; messages are
 * written at once, while folder nodes are written in finish(). finish() then writes the spam
 * search folder, the table templates, the message store and the name map before the NDB BTrees and
 * the header. After finish() or a failure that cannot be undone, usable() refuses every further
 * addFolder, addMessage and finish.
 */
#include "mapistore/pst/pst_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

#include "mapistore/pst/ltp/node_content.h"
#include "mapistore/pst/ltp/table_context.h"
#include "mapistore/pst/messaging/message_writer.h"
#include "mapistore/pst/messaging/name_map.h"
#include "mapistore/pst/messaging/schema.h"
#include "mapistore/pst/ndb/ndb_writer.h"
#include "mapistore/pst/ndb/scratch_file.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"
#include "mapistore/durable.h"

namespace mapistore {

using namespace pst;
using namespace pst::schema;
using namespace tags;

namespace {

// Fixed folders of every store.
constexpr uint32_t kNidIpmSubtree = 0x8022;
constexpr uint32_t kNidSearchRoot = 0x8042;
constexpr uint32_t kNidDeletedItems = 0x8062;
constexpr uint32_t kNidSpamSearchFolder = 0x2223;

// Every attachment file of a message, embedded messages included, can be opened.
void checkAttachmentFiles(const Message& m) {
  for (const Attachment& a : m.attachments) {
    if (a.isEmbeddedMessage()) {
      checkAttachmentFiles(*a.embedded);
    } else if (!a.dataFile.empty()) {
      FILE* f = std::fopen(a.dataFile.c_str(), "rb");
      // addMessage calls this before taking its checkpoint, so nothing of the message has been
      // written yet.
      if (!f) throw StoreError(Status::NotFound, "cannot open attachment file " + a.dataFile);
      std::fclose(f);
    }
  }
}

std::string temporaryPathFor(const std::string& path) {
  // Tries path.tmp, then path.tmp1, path.tmp2 and so on. A candidate whose existence cannot be
  // checked counts as free.
  for (int i = 0;; ++i) {
    std::string candidate = path + (i == 0 ? std::string(".tmp") : ".tmp" + std::to_string(i));
    std::error_code ec;
    if (!std::filesystem::exists(candidate, ec)) return candidate;
  }
}

}  // namespace

// One folder as known before finish(); its folder node and hierarchy table are written only by
// writeFolders.
struct FolderRecord {
  uint32_t nid = 0;
  uint32_t parent = 0;
  std::string name;
  std::string containerClass;
  // Child NIDs in the order the folders were added, which is also the row order of the hierarchy
  // table.
  std::vector<uint32_t> children;
  // The contents table, written as messages come; made with the folder's first message.
  std::unique_ptr<TableContextStream> contents;
  int64_t parkingSlot = -1;  // where the table waits in the scratch file when others are filled
  // messages and unread become PR_CONTENT_COUNT and PR_CONTENT_UNREAD of the folder.
  size_t messages = 0;
  uint32_t unread = 0;
};

class PstWriter::Impl {
 public:
  // The random generator uses options.seed when given; otherwise it gets 64 bits from two
  // random_device draws. The timestamp comes from options.now, or the current time.
  Impl(const std::string& path, const PstOptions& options)
      : finalPath_(path),
        tempPath_(temporaryPathFor(path)),
        options_(options),
        random_(options.seed ? *options.seed : std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32)),
        now_(options.now ? *options.now : FileTime::now()) {
    BlockEncoding encoding = options.encryption == PstEncryption::Permute  ? BlockEncoding::Permute
                             : options.encryption == PstEncryption::Cyclic ? BlockEncoding::Cyclic
                                                                           : BlockEncoding::None;
    bool is4K = options.format == PstFormat::Unicode4K;
    BlockCompression compression = !is4K                                                    ? BlockCompression::None
                                   : options.compression == PstCompression::None            ? BlockCompression::None
                                   : options.compression == PstCompression::DataBlocks      ? BlockCompression::DataBlocks
                                                                                            : BlockCompression::DataAndXBlocks;
    // The compression chosen above is already None for formats other than 4K; this check rejects
    // asking for compression with them.
    if (!is4K && options.compression != PstCompression::None)
      throw StoreError(Status::InvalidArgument, "compressed blocks need the 4K file format");
    const FileFormat format = is4K                                 ? FileFormat::Unicode4K
                              : options.format == PstFormat::Ansi ? FileFormat::Ansi
                                                                  : FileFormat::Unicode;
    ndb_ = std::make_unique<NdbWriter>(tempPath_, encoding, options.client == PstClient::Ost, format, compression);
    // Sixteen bytes from two 64-bit draws, so a fixed seed gives the same store id.
    storeUid_.resize(16);
    put64(storeUid_.data(), random_());
    put64(storeUid_.data() + 8, random_());
    // The root is its own parent, so no child link is added for it. Each parent must be added
    // before its children, because addFolderRecord looks the parent up with at().
    addFolderRecord(kNidRootFolder, kNidRootFolder, "", "");
    addFolderRecord(kNidIpmSubtree, kNidRootFolder, "Top of Personal Folders", "");
    addFolderRecord(kNidSearchRoot, kNidRootFolder, "Search Root", "");
    addFolderRecord(kNidDeletedItems, kNidIpmSubtree, "Deleted Items", "IPF.Note");
    // Deleted Items has a fixed NID. Raising the counter of its NID type to its index keeps newNid
    // from handing it out again.
    ndb_->useNid(kNidDeletedItems);
  }

  ~Impl() {
    if (!finished_) {
      // The NdbWriter and its scratch files are released before the temporary file is removed.
      ndb_.reset();
      std::error_code ec;
      std::filesystem::remove(tempPath_, ec);
    }
  }

  FolderId addFolder(FolderId parent, const std::string& name, const std::string& containerClass) {
    usable();
    // Throws NotFound for an unknown parent before the placement rule is checked.
    folder(parent);
    if (parent == kNidRootFolder || parent == kNidSearchRoot)
      throw StoreError(Status::InvalidArgument, "folders are made below the top of the personal folders");
    uint32_t nid = ndb_->newNid(kNidNormalFolder);
    addFolderRecord(nid, parent, name, containerClass);
    return nid;
  }

  std::vector<FolderId> subfolders(FolderId parent) const { return folder(parent).children; }
  std::string folderName(FolderId f) const { return folder(f).name; }
  size_t messageCount(FolderId f) const { return folder(f).messages; }

  void addMessage(FolderId f, const Message& message) {
    usable();
    FolderRecord& rec = folder(f);
    if (f == kNidRootFolder || f == kNidSearchRoot)
      throw StoreError(Status::InvalidArgument, "messages are stored below the top of the personal folders");
    // Checked before the checkpoint, so a missing file costs neither space nor a NID.
    checkAttachmentFiles(message);
    NdbWriter::Checkpoint mark = ndb_->checkpoint();
    // rollback does not touch the NID counters, so a rolled-back message leaves its NID unused.
    uint32_t nid = ndb_->newNid(kNidNormalMessage);
    WrittenMessage w;
    try {
      StoreContext ctx{ndb_->blocks(), &ndb_->nidCounters(), names_, storeUid_, random_, now_};
      w = writeMessage(ctx, message, nid);
    } catch (const StoreError& e) {
      // Disk and access errors mark the store failed, since the file may not be sound. Any other
      // StoreError rolls back to the checkpoint and leaves the writer usable.
      if (e.status() == Status::DiskFull || e.status() == Status::DiskError || e.status() == Status::NoAccess) {
        failed_ = true;
        throw;
      }
      ndb_->rollback(mark);  // the message is not stored; the file stays sound
      throw;
    } catch (...) {
      failed_ = true;
      throw;
    }
    // The contents table writes its blocks as it grows, so from here on a failure cannot be
    // rolled back: the store is then dropped.
    try {
      ndb_->addNode(nid, w.data.bid, w.bidSub, f);
      // The contents table is created with the folder's first message and writes its blocks
      // through the shared block writer and NID counters.
      if (!rec.contents) rec.contents = std::make_unique<TableContextStream>(contentsColumns(), ndb_->blocks(), &ndb_->nidCounters());
      rec.contents->addRow(nid, rowCells(contentsColumns(), w.props));
      // Run after every row, so the folder just filled is the most recent entry of the in-memory
      // list.
      keepTableInMemory(rec);
      ++rec.messages;
      const Bytes* flags = w.props.value(PR_MESSAGE_FLAGS);
      // Only a PR_MESSAGE_FLAGS value without MSGFLAG_READ counts as unread; a message without the
      // property does not.
      if (flags && !(get32(flags->data()) & MSGFLAG_READ)) ++rec.unread;
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  void finish() {
    usable();
    try {
      writeFolders();
      writeSearchFolder();
      writeTemplates();
      writeMessageStore();
      writeNameMap();
      // Both nodes have no data or subnode blocks.
      ndb_->addNode(kNidSearchManagementQueue, 0, 0, 0);
      ndb_->addNode(kNidSearchActivityList, 0, 0, 0);
      // The NDB must be finished and the sink closed before the file is synced and renamed.
      ndb_->finish();
      ndb_->sink().close();
      // On the disk before it takes its final name, and the name on the disk after.
      syncFile(tempPath_);
      std::error_code ec;
      std::filesystem::rename(tempPath_, finalPath_, ec);
      // On error, failed_ is set below and finished_ stays false, so the destructor later removes
      // the temporary file.
      if (ec) throw StoreError(statusForErrno(ec.value()), "cannot rename " + tempPath_ + " to " + finalPath_ + ": " + ec.message());
      syncParentDirectory(finalPath_);
      finished_ = true;
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  bool finished() const { return finished_; }

 private:
  void usable() const {
    if (finished_) throw StoreError(Status::Fail, "the store is already complete");
    if (failed_) throw StoreError(Status::DiskError, "the store could not be written");
  }

  // The contents tables filled last stay in memory; the blocks the others hold wait in a scratch
  // file, so memory does not grow with the number of folders.
  void keepTableInMemory(FolderRecord& rec) {
    // Moves the folder to the back of the list, making it the most recently filled.
    auto it = std::find(tablesInMemory_.begin(), tablesInMemory_.end(), rec.nid);
    if (it != tablesInMemory_.end()) tablesInMemory_.erase(it);
    tablesInMemory_.push_back(rec.nid);
    // Tables beyond kTablesInMemory are parked, oldest first. For example, filling folders A, B
    // and C in turn parks A's table when C gets its row.
    while (tablesInMemory_.size() > kTablesInMemory) {
      FolderRecord& idle = folders_.at(tablesInMemory_.front());
      tablesInMemory_.erase(tablesInMemory_.begin());
      // One scratch file, created at the first parking and placed beside the temporary path, holds
      // every parked table.
      if (!parking_) parking_ = std::make_unique<ScratchFile>(tempPath_);
      // A folder gets a slot on its first parking and keeps it; the slot's offset is slot ×
      // parkedBytes for the layout.
      if (idle.parkingSlot < 0) idle.parkingSlot = nextParkingSlot_++;
      idle.contents->park(*parking_, uint64_t(idle.parkingSlot) * TableContextStream::parkedBytes(ndb_->blocks().layout()));
    }
  }

  FolderRecord& folder(FolderId f) {
    auto it = folders_.find(f);
    if (it == folders_.end()) throw StoreError(Status::NotFound, "no such folder");
    return it->second;
  }
  // Forwards to the non-const overload, which only looks the folder up.
  const FolderRecord& folder(FolderId f) const { return const_cast<Impl*>(this)->folder(f); }

  void addFolderRecord(uint32_t nid, uint32_t parent, const std::string& name, const std::string& containerClass) {
    // operator[] creates the record. Then at() below throws when the parent has not been added
    // yet.
    FolderRecord& r = folders_[nid];
    r.nid = nid;
    r.parent = parent;
    r.name = name;
    r.containerClass = containerClass;
    if (parent != nid) folders_.at(parent).children.push_back(nid);
  }

  // Writes a property context as node `nid`.
  void writePcNode(uint32_t nid, uint32_t parent, PropertyContextBuilder& pc) {
    NodeContent content(ndb_->blocks(), &ndb_->nidCounters());
    const FileLayout& layout = ndb_->blocks().layout();
    // content.finish() runs after writeHeap, once build has handed over all spilled values through
    // its spill function; its result is the subnode BID stored with the node.
    pc.spillLarge(content.spillFn(), layout);
    DataTree data = writeHeap(ndb_->blocks(), pc.build(content.spillFn(), layout));
    ndb_->addNode(nid, data.bid, content.finish(), parent);
  }

  // Writes a table context as node `nid`; empty tables of one kind share their block.
  void writeTcNode(uint32_t nid, const TableContextBuilder& tc, const std::vector<PropTag>* shareKey = nullptr) {
    // Table NIDs are fixed rather than drawn from newNid, so their counters are raised here.
    ndb_->useNid(nid);
    // Empty tables are shared by column-list pointer. The first one writes the heap and later ones
    // reuse its BID, each addNode adding one reference.
    if (shareKey && tc.rowCount() == 0) {
      auto it = emptyTables_.find(shareKey);
      if (it == emptyTables_.end()) {
        // An empty table should have no large values, so a spill request here is an error.
        DataTree data = writeHeap(ndb_->blocks(), tc.build([](const Bytes&) -> uint32_t {
          throw StoreError(Status::Fail, "empty table with large values");
        }, ndb_->blocks().layout()));
        it = emptyTables_.emplace(shareKey, data.bid).first;
      }
      ndb_->addNode(nid, it->second, 0, 0);
      return;
    }
    NodeContent content(ndb_->blocks(), &ndb_->nidCounters());
    DataTree data = writeHeap(ndb_->blocks(), tc.build(content.spillFn(), ndb_->blocks().layout()));
    ndb_->addNode(nid, data.bid, content.finish(), 0);
  }

  PropertyContextBuilder folderProps(const FolderRecord& f) const {
    PropertyContextBuilder pc;
    // folderProps feeds both the folder's own node and its row in the parent's hierarchy table, so
    // the two always agree.
    pc.add(PR_DISPLAY_NAME, utf16le(f.name));
    pc.setInt32(PR_CONTENT_COUNT, int32_t(f.messages));
    pc.setInt32(PR_CONTENT_UNREAD, int32_t(f.unread));
    // One byte, 1 when the folder has children.
    pc.add(PR_SUBFOLDERS, {uint8_t(!f.children.empty())});
    if (!f.containerClass.empty()) pc.add(PR_CONTAINER_CLASS, utf16le(f.containerClass));
    return pc;
  }

  void writeFolders() {
    // folders_ is ordered by NID, so folder nodes are written in ascending NID order.
    for (auto& [nid, f] : folders_) {
      PropertyContextBuilder pc = folderProps(f);
      writePcNode(nid, f.parent, pc);

      TableContextBuilder hierarchy(hierarchyColumns());
      for (uint32_t child : f.children) hierarchy.addRow(child, rowCells(hierarchyColumns(), folderProps(folders_.at(child))));
      // The spam search folder has no FolderRecord and appears only as an extra row of the root's
      // hierarchy table.
      if (nid == kNidRootFolder) {
        PropertyContextBuilder spam = spamFolderProps();
        hierarchy.addRow(kNidSpamSearchFolder, rowCells(hierarchyColumns(), spam));
      }
      writeTcNode(withNidType(nid, kNidHierarchyTable), hierarchy, &hierarchyColumns());
      if (f.contents) {
        uint32_t contentsNid = withNidType(nid, kNidContentsTable);
        ndb_->useNid(contentsNid);
        // The finished stream is released at once; its blocks are already on disk.
        TableContextStream::Written table = f.contents->finish();
        f.contents.reset();
        ndb_->addNode(contentsNid, table.data.bid, table.bidSub, 0);
      } else {
        // A folder without messages gets the shared empty contents table.
        writeTcNode(withNidType(nid, kNidContentsTable), TableContextBuilder(contentsColumns()), &contentsColumns());
      }
      writeTcNode(withNidType(nid, kNidAssocContentsTable), TableContextBuilder(assocContentsColumns()),
                  &assocContentsColumns());
    }
  }

  static PropertyContextBuilder spamFolderProps() {
    PropertyContextBuilder pc;
    pc.add(PR_DISPLAY_NAME, utf16le("SPAM Search Folder 2"));
    pc.setInt32(PR_CONTENT_COUNT, 0);
    pc.setInt32(PR_CONTENT_UNREAD, 0);
    pc.add(PR_SUBFOLDERS, {0});
    return pc;
  }

  // The spam search folder with its update queue, criteria object and contents table.
  void writeSearchFolder() {
    PropertyContextBuilder pc = spamFolderProps();
    writePcNode(kNidSpamSearchFolder, kNidRootFolder, pc);
    // The update queue node has no data.
    ndb_->addNode(withNidType(kNidSpamSearchFolder, kNidSearchUpdateQueue), 0, 0, 0);
    PropertyContextBuilder criteria;
    criteria.setInt32(kSearchCriteriaFlags, 0);
    // The criteria object holds only its flags, set to 0.
    writePcNode(withNidType(kNidSpamSearchFolder, kNidSearchCriteriaObject), 0, criteria);
    writeTcNode(withNidType(kNidSpamSearchFolder, kNidSearchContentsTable), TableContextBuilder(searchContentsColumns()),
                &searchContentsColumns());
  }

  void writeTemplates() {
    // The templates use the same column-list pointers as the empty per-folder tables, so they can
    // share those blocks.
    writeTcNode(kNidHierarchyTableTemplate, TableContextBuilder(hierarchyColumns()), &hierarchyColumns());
    writeTcNode(kNidContentsTableTemplate, TableContextBuilder(contentsColumns()), &contentsColumns());
    writeTcNode(kNidAssocContentsTableTemplate, TableContextBuilder(assocContentsColumns()), &assocContentsColumns());
    writeTcNode(kNidSearchContentsTableTemplate, TableContextBuilder(searchContentsColumns()), &searchContentsColumns());
    writeTcNode(kNidRecipientTableTemplate, TableContextBuilder(recipientColumns()), &recipientColumns());
    writeTcNode(kNidAttachmentTableTemplate, TableContextBuilder(attachmentColumns()), &attachmentColumns());
  }

  void writeMessageStore() {
    PropertyContextBuilder pc;
    // The same store id is the record key here and the first part of every entry id below.
    pc.add(PR_RECORD_KEY, storeUid_);
    pc.add(PR_DISPLAY_NAME, utf16le(options_.displayName));
    pc.add(kIpmSubtreeEntryId, makeEntryId(storeUid_, kNidIpmSubtree));
    pc.add(kIpmWastebasketEntryId, makeEntryId(storeUid_, kNidDeletedItems));
    pc.add(kFinderEntryId, makeEntryId(storeUid_, kNidSearchRoot));
    pc.setInt32(kValidFolderMask, 0x89);  // IPM subtree, wastebasket and finder are valid
    pc.setInt32(kReplFlags, 0);
    pc.setInt32(kPstPassword, 0);
    writePcNode(kNidMessageStore, 0, pc);
  }

  void writeNameMap() {
    PropertyContextBuilder pc;
    // The named properties were collected through the StoreContext of every message, so this map
    // is written after all of them.
    names_.writeTo(pc);
    writePcNode(kNidNameToIdMap, 0, pc);
  }

  std::string finalPath_, tempPath_;
  PstOptions options_;
  std::mt19937_64 random_;
  FileTime now_;
  std::unique_ptr<NdbWriter> ndb_;
  Bytes storeUid_;
  NameToIdMap names_;
  std::map<uint32_t, FolderRecord> folders_;
  // Keyed by the address of a column list; one entry per kind of empty table.
  std::map<const std::vector<PropTag>*, uint64_t> emptyTables_;
  static constexpr size_t kTablesInMemory = 2;
  // Ordered from least to most recently filled; parking takes from the front.
  std::vector<uint32_t> tablesInMemory_;  // folders whose contents tables are in memory, last filled last
  std::unique_ptr<ScratchFile> parking_;
  int64_t nextParkingSlot_ = 0;
  bool finished_ = false;
  bool failed_ = false;
};

PstWriter::PstWriter(const std::string& path, const PstOptions& options) : impl_(std::make_unique<Impl>(path, options)) {}
PstWriter::~PstWriter() = default;
// Folder ids handed to callers are the folders' NIDs.
FolderId PstWriter::topFolder() const { return kNidIpmSubtree; }
FolderId PstWriter::rootFolder() const { return kNidRootFolder; }
FolderId PstWriter::deletedItemsFolder() const { return kNidDeletedItems; }
FolderId PstWriter::addFolder(FolderId parent, const std::string& name, const std::string& containerClass) {
  return impl_->addFolder(parent, name, containerClass);
}
std::vector<FolderId> PstWriter::subfolders(FolderId parent) const { return impl_->subfolders(parent); }
std::string PstWriter::folderName(FolderId folder) const { return impl_->folderName(folder); }
size_t PstWriter::messageCount(FolderId folder) const { return impl_->messageCount(folder); }
void PstWriter::addMessage(FolderId folder, const Message& message) { impl_->addMessage(folder, message); }
void PstWriter::finish() { impl_->finish(); }
bool PstWriter::finished() const { return impl_->finished(); }

}  // namespace mapistore
