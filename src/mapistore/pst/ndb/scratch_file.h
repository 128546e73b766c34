#pragma once
// Records that would grow in memory with the mailbox (the entries of the node and block B-trees)
// kept in an unnamed temporary file beside the file being written, with only the most recent
// ones in memory. The file exists only while the writer does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace mapistore::pst {

class ScratchFile {
 public:
  // An unnamed file in the directory of `besidePath`. Throws StoreError when it cannot be made.
  explicit ScratchFile(const std::string& besidePath);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void writeAt(uint64_t offset, const void* data, size_t size);
  void readAt(uint64_t offset, void* data, size_t size) const;

 private:
  int fd_ = -1;
};

// An array of fixed-size records that is appended to, changed now and then and read in order
// once. The newest records stay in memory; older ones go to a scratch file (made when first needed).
template <typename T>
class SpilledRecords {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // At most `window` records stay in memory.
  explicit SpilledRecords(std::string besidePath, size_t window = 4096)
      : besidePath_(std::move(besidePath)), window_(window < 2 ? 2 : window) {}

  size_t size() const { return spilled_ + tail_.size(); }

  void push_back(const T& record) {
    if (tail_.size() >= window_) spill(window_ / 2);
    tail_.push_back(record);
  }

  // Applies `change` to record `index` (< size()).
  template <typename Change>
  void update(size_t index, Change change) {
    if (index >= spilled_) {
      change(tail_.at(index - spilled_));
      return;
    }
    T record;
    file_->readAt(uint64_t(index) * sizeof(T), &record, sizeof(T));
    change(record);
    file_->writeAt(uint64_t(index) * sizeof(T), &record, sizeof(T));
  }

  // Keeps the first `count` records.
  void truncate(size_t count) {
    if (count >= spilled_) {
      if (count - spilled_ < tail_.size()) tail_.resize(count - spilled_);
      return;
    }
    spilled_ = count;
    tail_.clear();
  }

  // Every record in order.
  template <typename Visit>
  void forEach(Visit visit) const {
    std::vector<T> chunk;
    for (size_t at = 0; at < spilled_; at += window_) {
      size_t n = std::min(window_, spilled_ - at);
      chunk.resize(n);
      file_->readAt(uint64_t(at) * sizeof(T), chunk.data(), n * sizeof(T));
      for (const T& r : chunk) visit(r);
    }
    for (const T& r : tail_) visit(r);
  }

 private:
  void spill(size_t count) {
    if (!file_) file_ = std::make_unique<ScratchFile>(besidePath_);
    file_->writeAt(uint64_t(spilled_) * sizeof(T), tail_.data(), count * sizeof(T));
    tail_.erase(tail_.begin(), tail_.begin() + ptrdiff_t(count));
    spilled_ += count;
  }

  std::string besidePath_;
  size_t window_;
  std::unique_ptr<ScratchFile> file_;
  std::vector<T> tail_;
  size_t spilled_ = 0;
};

}  // namespace mapistore::pst
