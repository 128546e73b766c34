#pragma once
// Writes a new PST (or OST) file: Unicode with 512-byte pages, ANSI, or in the 4K layout of current
// offline stores (4096-byte pages, zlib-compressed blocks). Folders and messages are added as they come; the file
// is written under a temporary name and renamed to its final path by finish(), so a run that ends
// early never leaves a file that looks complete and is not. Memory does not grow with the mailbox:
// blocks and contents tables are written as they fill, and what must wait for finish() (the
// B-tree entries, the open blocks of tables not filled lately) waits in unnamed scratch files in
// the output's directory.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapistore/message.h"

namespace mapistore {

enum class PstEncryption { None, Permute, Cyclic };
enum class PstClient { Pst, Ost };  // client signature "SM" or "SO"
enum class PstFormat {
  Unicode,    // 512-byte pages, blocks of up to 8 KB
  Unicode4K,  // 4096-byte pages, blocks of up to 64 KB, optionally compressed
  Ansi,       // the format of Outlook 97-2002: as Unicode, with 32-bit block ids and offsets (2 GB at most)
};
// Which blocks of a 4K file are stored zlib-compressed (when that makes them smaller).
enum class PstCompression { None, DataBlocks, DataAndXBlocks };

struct PstOptions {
  std::string displayName = "NewPST";  // the message store's display name
  PstEncryption encryption = PstEncryption::None;
  PstClient client = PstClient::Pst;
  PstFormat format = PstFormat::Unicode;
  PstCompression compression = PstCompression::None;  // only with PstFormat::Unicode4K
  // Reproducible output (fixtures): when set, the store's identifiers come from this seed instead
  // of a random source, and `now` replaces the clock for times a message does not carry.
  std::optional<uint64_t> seed;
  std::optional<FileTime> now;
};

using FolderId = uint32_t;  // the folder's node id

class PstWriter {
 public:
  // Creates the file (under a temporary name beside `path`). Throws StoreError when it cannot.
  PstWriter(const std::string& path, const PstOptions& options = {});
  // Without finish() the temporary file is removed.
  ~PstWriter();
  PstWriter(const PstWriter&) = delete;
  PstWriter& operator=(const PstWriter&) = delete;

  // "Top of Personal Folders" (the IPM subtree): the parent of the folders a user sees.
  FolderId topFolder() const;
  // The root folder of the store (parent of the IPM subtree and the search root).
  FolderId rootFolder() const;
  // "Deleted Items", made with every new store.
  FolderId deletedItemsFolder() const;

  // A new folder below `parent`. `containerClass` is PR_CONTAINER_CLASS ("IPF.Note" for mail).
  // Names need not be unique; lookups are the caller's business (see subfolders()).
  FolderId addFolder(FolderId parent, const std::string& name, const std::string& containerClass = "IPF.Note");
  // The folders made below `parent`, in the order they were made.
  std::vector<FolderId> subfolders(FolderId parent) const;
  std::string folderName(FolderId folder) const;
  // Messages stored in `folder` so far.
  size_t messageCount(FolderId folder) const;
  // Stores one message in `folder`; attachment files are streamed, not held in memory. A failure
  // (unreadable attachment file, full disk) throws StoreError; after a disk error the writer
  // refuses further work and the file is dropped.
  void addMessage(FolderId folder, const Message& message);

  // Completes the file (tables, B-trees, maps, header), flushes it to disk and renames it to its
  // final path (replacing a file of that name). Throws StoreError on failure; the file is then dropped.
  void finish();
  bool finished() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mapistore
