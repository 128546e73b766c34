/*
 * Creates a read-write file with no name beside a given path, and reads and writes it at absolute
 * offsets. Each transfer loops until it completes, retrying short and interrupted calls. O_TMPFILE
 * is tried first where the platform defines it. Otherwise mkostemp makes a named file, which is
 * unlinked at once, so the data lives only as long as the descriptor.
 */
#include "mapistore/pst/ndb/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "mapistore/store_error.h"

namespace mapistore::pst {

namespace {

[[noreturn]] void fail(const std::string& what, int err) {
  throw StoreError(statusForErrno(err), what + ": " + std::strerror(err));
}

}  // namespace

ScratchFile::ScratchFile(const std::string& besidePath) {
  std::filesystem::path dir = std::filesystem::path(besidePath).parent_path();
  // A bare file name has an empty parent, so the current directory is used.
  if (dir.empty()) dir = ".";
#ifdef O_TMPFILE
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd_ < 0) {
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = (dir / ".mailvert-scratch-XXXXXX").string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail("cannot create a temporary file in " + dir.string(), errno);
    ::unlink(name.c_str());
  }
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ScratchFile::writeAt(uint64_t offset, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 makes no progress and is reported as ENOSPC, so the loop cannot spin.
    if (n <= 0) fail("cannot write a temporary file", n < 0 ? errno : ENOSPC);
    p += n;
    offset += uint64_t(n);
    size -= size_t(n);
  }
}

void ScratchFile::readAt(uint64_t offset, void* data, size_t size) const {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pread(fd_, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the range runs past the end of the file; it is reported as EIO.
    if (n <= 0) fail("cannot read a temporary file", n < 0 ? errno : EIO);
    p += n;
    offset += uint64_t(n);
    size -= size_t(n);
  }
}

}  // namespace mapistore::pst
