#pragma once
// The file header at offset 0 (Unicode layout, with its two CRCs; the 4K layout differs only in
// wVer; the ANSI layout has 32-bit ids and offsets and one CRC).
#include <array>
#include <cstdint>

#include "mapistore/pst/ndb/btree.h"
#include "mapistore/pst/ndb/format.h"

namespace mapistore::pst {

struct HeaderFields {
  bool ost = false;            // client signature "SO" instead of "SM"
  bool ansi = false;           // the ANSI layout
  uint16_t version = 23;       // wVer: 14 ANSI, 23 Unicode, 36 4K layout
  uint8_t cryptMethod = 0;     // 0 none, 1 permute, 2 cyclic
  uint64_t nextPageBid = 0;    // bidNextP
  uint64_t nextBlockBid = 0;   // bidNextB
  uint32_t unique = 0;         // dwUnique
  std::array<uint32_t, 32> lastNidIndex{};  // rgnid
  uint64_t fileEof = 0;
  uint64_t lastAMap = 0;
  uint64_t amapFree = 0;
  BRef nbt;
  BRef bbt;
  bool amapValid = true;
};

std::array<uint8_t, kHeaderSize> makeHeader(const HeaderFields& f);

}  // namespace mapistore::pst
