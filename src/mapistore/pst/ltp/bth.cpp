#include "mapistore/pst/ltp/bth.h"

#include <cstring>

#include "mapistore/store_error.h"

namespace mapistore::pst {

BthWriter::BthWriter(HeapBuilder& heap, uint8_t keySize, uint8_t dataSize)
    : heap_(heap), keySize_(keySize), dataSize_(dataSize) {}

uint32_t BthWriter::allocateHeader() {
  header_ = heap_.allocate(8);
  return header_;
}

void BthWriter::allocateRecords(size_t count) {
  count_ = count;
  levels_.clear();
  if (count == 0) return;
  size_t recordSize = keySize_ + dataSize_;
  size_t n = count;
  size_t perArray = kMaxHeapAllocation / recordSize;
  do {
    std::vector<std::pair<uint32_t, size_t>> arrays;
    for (size_t start = 0; start < n; start += perArray) {
      size_t m = std::min(perArray, n - start);
      arrays.push_back({heap_.allocate(m * recordSize), m});
    }
    n = arrays.size();
    levels_.push_back(std::move(arrays));
    recordSize = keySize_ + 4;  // index records: key and HID of the array below
    perArray = kMaxHeapAllocation / recordSize;
  } while (n > 1);
}

void BthWriter::setRecord(size_t index, const uint8_t* key, const uint8_t* data) {
  size_t perArray = kMaxHeapAllocation / (keySize_ + dataSize_);
  auto& [hid, m] = levels_.at(0).at(index / perArray);
  uint8_t* p = heap_.at(hid) + (index % perArray) * (keySize_ + dataSize_);
  std::memcpy(p, key, keySize_);
  std::memcpy(p + keySize_, data, dataSize_);
}

void BthWriter::finish() {
  if (header_ == 0) throw StoreError(Status::Fail, "BTH header not allocated");
  for (size_t level = 1; level < levels_.size(); ++level) {
    size_t perArray = kMaxHeapAllocation / (keySize_ + 4);
    const auto& children = levels_[level - 1];
    for (size_t i = 0; i < children.size(); ++i) {
      auto& [hid, m] = levels_[level][i / perArray];
      uint8_t* p = heap_.at(hid) + (i % perArray) * (keySize_ + 4);
      std::memcpy(p, heap_.at(children[i].first), keySize_);  // first key of the child
      put32(p + keySize_, children[i].first);
    }
  }
  uint8_t* h = heap_.at(header_);
  h[0] = kClientBTH;
  h[1] = keySize_;
  h[2] = dataSize_;
  h[3] = levels_.empty() ? 0 : uint8_t(levels_.size() - 1);
  put32(h + 4, levels_.empty() ? 0 : levels_.back().front().first);
}

}  // namespace mapistore::pst
