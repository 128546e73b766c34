#pragma once
// BTree-on-heap: sorted (key, data) records in heap allocations of at most 3,580 bytes, with
// index levels above them when one allocation does not hold them all. The header and the record
// arrays are allocated before the records are known, so callers can place them first in the
// heap and fill them afterwards.
#include <cstdint>
#include <vector>

#include "mapistore/pst/ltp/heap.h"

namespace mapistore::pst {

class BthWriter {
 public:
  BthWriter(HeapBuilder& heap, uint8_t keySize, uint8_t dataSize);

  uint32_t allocateHeader();                // the 8-byte BTHHEADER; returns its HID
  void allocateRecords(size_t count);       // leaf arrays, then index arrays
  // Records in ascending key order; `key` has keySize bytes, `data` dataSize bytes.
  void setRecord(size_t index, const uint8_t* key, const uint8_t* data);
  void finish();                            // writes index records and the header

 private:
  HeapBuilder& heap_;
  uint8_t keySize_, dataSize_;
  uint32_t header_ = 0;
  size_t count_ = 0;
  // levels_[0] holds the leaf arrays; each array is (hid, record count).
  std::vector<std::vector<std::pair<uint32_t, size_t>>> levels_;
};

}  // namespace mapistore::pst
