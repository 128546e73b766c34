#pragma once
// Positional writes to the file being built. Writes at the growing end of the file are gathered
// in a buffer; any write elsewhere goes straight to the file. Every failure (disk full, I/O
// error) throws StoreError, and the sink refuses further writes afterwards.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mapistore::pst {

class FileSink {
 public:
  // Creates `path`, which must not exist yet.
  explicit FileSink(const std::string& path);
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void writeAt(uint64_t offset, const void* data, size_t size);
  // Flushes, sets the file length and forces the data to disk.
  void finish(uint64_t fileSize);
  void close();
  const std::string& path() const { return path_; }
  uint64_t bytesWritten() const { return written_; }

 private:
  void flush();
  void rawWrite(uint64_t offset, const void* data, size_t size);
  [[noreturn]] void fail(const char* what, int err);

  std::string path_;
  int fd_ = -1;
  bool failed_ = false;
  std::vector<uint8_t> buffer_;
  uint64_t bufferStart_ = 0;
  uint64_t written_ = 0;
};

}  // namespace mapistore::pst
