/*
 * Writes files so that a crash leaves either the old state or the whole new file. Each file goes
 * to a temporary name beside its target, is fsynced, is renamed onto the target, and then the
 * directory is fsynced. Each thread holds a pointer to an open SyncBatch, set by SyncBatch::Scope.
 * While that pointer is set, the per-file fsyncs are skipped and directories are only recorded.
 * SyncBatch::flush then does one file system flush per device and one fsync per recorded
 * directory. All failures are thrown as StoreError, built from errno.
 */
#include "mapistore/durable.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "mapistore/store_error.h"

namespace mapistore {

namespace {

// The batch of the innermost open Scope on this thread, or nullptr when there is none.
thread_local SyncBatch* openBatch = nullptr;

[[noreturn]] void failFlush(const std::string& what, int err) {
  throw StoreError(statusForErrno(err), "cannot flush " + what + " to the disk: " + std::strerror(err));
}

}  // namespace

// Saves the enclosing batch so that scopes can nest. Scopes must end in reverse order of creation,
// because each destructor restores the saved pointer.
SyncBatch::Scope::Scope(SyncBatch& batch) : previous_(openBatch) { openBatch = &batch; }

SyncBatch::Scope::~Scope() { openBatch = previous_; }

bool syncDeferred() { return openBatch != nullptr; }

// Swapping the set out first leaves the batch empty from here on. Directories noted later start a
// new set.
void SyncBatch::flush() {
  if (directories_.empty()) return;
  std::set<std::string> directories;
  directories.swap(directories_);
  // Devices already flushed. For example, three directories on one device cost one syncfs and
  // three directory fsyncs.
  std::set<dev_t> flushed;
  for (const std::string& dir : directories) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // gone since; nothing in it to flush
    struct stat st {};
    // When fstat fails, the device is unknown and the file system is flushed anyway.
    const bool known = ::fstat(fd, &st) == 0;
    // Every file written since the last flush, on this file system, in one go.
    if (!known || flushed.insert(st.st_dev).second) {
#ifdef __linux__
      // syncfs flushes only the file system holding `fd`. Elsewhere, sync() flushes everything and
      // counts as success.
      const int rc = ::syncfs(fd);
#else
      ::sync();
      const int rc = 0;
#endif
      if (rc != 0) {
        // errno is saved before close, which may overwrite it.
        const int err = errno;
        ::close(fd);
        failFlush(dir, err);
      }
    }
    // Some file systems refuse fsync on a directory (EINVAL); the renames are then as durable as
    // they make them.
    if (::fsync(fd) != 0 && errno != EINVAL) {
      const int err = errno;
      ::close(fd);
      failFlush(dir, err);
    }
    ::close(fd);
  }
}

// Does not close `fd`; the caller still owns the descriptor.
void syncDescriptor(int fd, const std::string& path) {
  if (::fsync(fd) != 0) {
    const int err = errno;
    throw StoreError(statusForErrno(err), "cannot flush " + path + " to the disk: " + std::strerror(err));
  }
}

void syncFile(const std::string& path) {
  // Under a batch, the file is not even opened. Its bytes are left to the batch's file system
  // flush.
  if (openBatch != nullptr) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw StoreError(statusForErrno(err), "cannot open " + path + " to flush it: " + std::strerror(err));
  }
  // The descriptor is closed on failure too, and the StoreError is then rethrown unchanged.
  try {
    syncDescriptor(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

void syncParentDirectory(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent path, which is taken as the current directory.
  if (dir.empty()) dir = ".";
  if (openBatch != nullptr) {
    openBatch->directories_.insert(dir.string());
    return;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // nothing to flush through
  // Some file systems refuse fsync on a directory (EINVAL); the rename is then as durable as they
  // make it.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int err = errno;
    ::close(fd);
    throw StoreError(statusForErrno(err), "cannot flush " + dir.string() + " to the disk: " + std::strerror(err));
  }
  ::close(fd);
}

// O_EXCL makes open fail rather than reuse an existing file, so a name collision only costs
// another try.
std::string createTemporaryBeside(const std::string& target, int* fd) {
  std::filesystem::path dir = std::filesystem::path(target).parent_path();
  if (dir.empty()) dir = ".";
  // Seeded once per thread, so threads draw separate name sequences.
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, ".mailvert-%016llx.tmp", static_cast<unsigned long long>(random()));
    std::string path = (dir / name).string();
    *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (*fd >= 0) return path;
    // Any error other than an existing name ends the attempts at once.
    if (errno != EEXIST) {
      const int err = errno;
      throw StoreError(statusForErrno(err), "cannot create a file in " + dir.string() + ": " + std::strerror(err));
    }
  }
  // Reached only after 100 names in a row already existed.
  throw StoreError(statusForErrno(EEXIST), "cannot create a temporary file in " + dir.string());
}

// The loop resumes after partial writes and retries on EINTR. A write returning 0 is treated as
// EIO, so the loop cannot spin forever.
void writeWholeFile(const std::string& path, std::string_view bytes) {
  int fd = -1;
  const std::string temporary = createTemporaryBeside(path, &fd);
  int err = 0;
  for (size_t done = 0; done < bytes.size() && err == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += size_t(n);
  }
  // Under a batch the fsync is skipped, because the batch's file system flush covers these bytes.
  // `errno ? errno : EIO` avoids reporting error 0.
  if (err == 0 && !syncDeferred() && ::fsync(fd) != 0) err = errno ? errno : EIO;
  // The descriptor is closed on every path. A close error is recorded only when nothing failed
  // before it.
  if (::close(fd) != 0 && err == 0) err = errno ? errno : EIO;
  // Within one directory, the rename replaces `path` in one step. Readers see either the old file
  // or the new one.
  if (err == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno ? errno : EIO;
  if (err != 0) {
    ::unlink(temporary.c_str());
    throw StoreError(statusForErrno(err), "cannot write " + path + ": " + std::strerror(err));
  }
  // Runs only after a successful rename, so that the new name itself reaches the disk, or is noted
  // for the batch.
  syncParentDirectory(path);
}

}  // namespace mapistore
