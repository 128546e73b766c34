#include "mapistore/pst/ndb/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mapistore/store_error.h"

namespace mapistore::pst {

namespace {
constexpr size_t kBufferCapacity = 4 << 20;
}

FileSink::FileSink(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    int err = errno;
    throw StoreError(statusForErrno(err), "cannot create " + path + ": " + std::strerror(err));
  }
  buffer_.reserve(kBufferCapacity);
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSink::fail(const char* what, int err) {
  failed_ = true;
  throw StoreError(statusForErrno(err), std::string(what) + " " + path_ + ": " + std::strerror(err));
}

void FileSink::rawWrite(uint64_t offset, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, p, size, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
    }
    if (n == 0) fail("cannot write", ENOSPC);
    p += n;
    offset += uint64_t(n);
    size -= size_t(n);
    written_ += uint64_t(n);
  }
}

void FileSink::flush() {
  if (buffer_.empty()) return;
  rawWrite(bufferStart_, buffer_.data(), buffer_.size());
  buffer_.clear();
}

void FileSink::writeAt(uint64_t offset, const void* data, size_t size) {
  if (failed_ || fd_ < 0) throw StoreError(Status::DiskError, "the file " + path_ + " is no longer writable");
  if (size == 0) return;
  uint64_t bufferEnd = bufferStart_ + buffer_.size();
  // Inside the buffered range: patch it.
  if (!buffer_.empty() && offset >= bufferStart_ && offset + size <= bufferEnd) {
    std::memcpy(&buffer_[offset - bufferStart_], data, size);
    return;
  }
  // At (or a little after) the end of the buffered range: append, zero-filling a small gap.
  if (!buffer_.empty() && offset >= bufferEnd && offset - bufferEnd < 64 * 1024 &&
      buffer_.size() + (offset - bufferEnd) + size <= kBufferCapacity) {
    buffer_.resize(size_t(offset - bufferStart_), 0);
    const auto* p = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + size);
    return;
  }
  bool overlaps = !buffer_.empty() && offset < bufferEnd && offset + size > bufferStart_;
  if (overlaps || offset >= bufferEnd || buffer_.size() + size > kBufferCapacity) flush();
  if (size >= kBufferCapacity / 2) {
    rawWrite(offset, data, size);
    return;
  }
  if (buffer_.empty()) {
    bufferStart_ = offset;
    const auto* p = static_cast<const uint8_t*>(data);
    buffer_.assign(p, p + size);
    return;
  }
  // A write before the buffered range that does not touch it.
  rawWrite(offset, data, size);
}

void FileSink::finish(uint64_t fileSize) {
  if (failed_ || fd_ < 0) throw StoreError(Status::DiskError, "the file " + path_ + " is no longer writable");
  flush();
  if (::ftruncate(fd_, off_t(fileSize)) != 0) fail("cannot size", errno);
  if (::fsync(fd_) != 0) fail("cannot flush", errno);
}

void FileSink::close() {
  if (fd_ < 0) return;
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) fail("cannot close", errno);
}

}  // namespace mapistore::pst
