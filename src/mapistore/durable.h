#pragma once
// Making a finished output durable: its bytes reach the disk before its final name appears, and the
// name itself reaches the disk after the rename. A power cut then leaves the old state or the whole
// new file, never a finished name on an empty file.
#include <set>
#include <string>
#include <string_view>

namespace mapistore {

// Many small outputs made durable together. While a batch's Scope is open on a thread, the calls
// below on that thread flush nothing: syncFile (and the EML writer's own fsync) leave the file's
// bytes to the batch, syncParentDirectory notes the directory. flush() then brings every byte of the file system to
// the disk at once and fsyncs each noted directory, so the cost is one flush per batch, not one
// per file. A crash before flush() may lose files renamed since the last flush, so a batch is
// flushed before anything reports them as saved.
class SyncBatch {
 public:
  class Scope {
   public:
    explicit Scope(SyncBatch& batch);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    SyncBatch* previous_;
  };

  SyncBatch() = default;
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;

  // Throws StoreError when the file system or a directory cannot be flushed.
  void flush();
  bool empty() const { return directories_.empty(); }

 private:
  friend void syncParentDirectory(const std::string& path);
  std::set<std::string> directories_;
};

// True while a SyncBatch scope is open on this thread.
bool syncDeferred();

// Opens a new file beside `target` (same directory, so that a rename onto `target` stays on one file
// system) under a free hidden name. Returns its path; the descriptor lands in *fd. Throws StoreError.
std::string createTemporaryBeside(const std::string& target, int* fd);
// Writes `bytes` as the file `path`, whole or not at all: under a temporary name, flushed (or left
// to the open batch), then renamed onto `path`. Throws StoreError; nothing is left behind then.
void writeWholeFile(const std::string& path, std::string_view bytes);
// fsync of the open file `fd`; throws StoreError (naming `path`) on failure.
void syncDescriptor(int fd, const std::string& path);
// fsync of the file at `path` (left to the batch while one is open).
void syncFile(const std::string& path);
// fsync of the directory that holds `path` (after a rename into it); noted for the batch while one
// is open.
void syncParentDirectory(const std::string& path);

}  // namespace mapistore
