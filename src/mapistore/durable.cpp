#include "mapistore/durable.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "mapistore/store_error.h"

namespace mapistore {

void syncDescriptor(int fd, const std::string& path) {
  if (::fsync(fd) != 0) {
    const int err = errno;
    throw StoreError(statusForErrno(err), "cannot flush " + path + " to the disk: " + std::strerror(err));
  }
}

void syncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw StoreError(statusForErrno(err), "cannot open " + path + " to flush it: " + std::strerror(err));
  }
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
  if (dir.empty()) dir = ".";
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

}  // namespace mapistore
