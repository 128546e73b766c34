#include "mapistore/pst/ndb/header.h"

#include <cstring>

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/crc.h"

namespace mapistore::pst {

namespace {

// The ANSI header: 512 bytes, 32-bit block ids and offsets, one CRC.
void fillAnsi(uint8_t* p, const HeaderFields& f) {
  put32(p + 24, uint32_t(f.nextBlockBid));
  put32(p + 28, uint32_t(f.nextPageBid));
  put32(p + 32, f.unique);
  for (int i = 0; i < 32; ++i) put32(p + 36 + 4 * i, f.lastNidIndex[i]);
  uint8_t* r = p + 164;  // ROOT
  put32(r + 4, uint32_t(f.fileEof));
  put32(r + 8, uint32_t(f.lastAMap));
  put32(r + 12, uint32_t(f.amapFree));
  put32(r + 16, 0);  // cbPMapFree
  put32(r + 20, uint32_t(f.nbt.bid));
  put32(r + 24, uint32_t(f.nbt.ib));
  put32(r + 28, uint32_t(f.bbt.bid));
  put32(r + 32, uint32_t(f.bbt.ib));
  r[36] = f.amapValid ? 0x02 : 0x00;
  // rgbFM and rgbFP are deprecated and filled with 0xFF.
  std::memset(p + 204, 0xFF, 256);
  p[460] = 0x80;  // bSentinel
  p[461] = f.cryptMethod;
  put32(p + 4, computeCrc(p + 8, 471));
}

}  // namespace

std::array<uint8_t, kHeaderSize> makeHeader(const HeaderFields& f) {
  std::array<uint8_t, kHeaderSize> h{};
  uint8_t* p = h.data();
  std::memcpy(p, "!BDN", 4);
  p[8] = 'S';
  p[9] = f.ost ? 'O' : 'M';
  put16(p + 10, f.version);
  put16(p + 12, 19);  // wVerClient
  p[14] = 0x01;       // bPlatformCreate
  p[15] = 0x01;       // bPlatformAccess
  if (f.ansi) {
    fillAnsi(p, f);
    return h;
  }
  // dwReserved1, dwReserved2 and bidUnused stay zero.
  put64(p + 32, f.nextPageBid);
  put32(p + 40, f.unique);
  for (int i = 0; i < 32; ++i) put32(p + 44 + 4 * i, f.lastNidIndex[i]);
  // qwUnused (172) stays zero. ROOT at 180:
  uint8_t* r = p + 180;
  put64(r + 4, f.fileEof);
  put64(r + 12, f.lastAMap);
  put64(r + 20, f.amapFree);
  put64(r + 28, 0);  // cbPMapFree
  put64(r + 36, f.nbt.bid);
  put64(r + 44, f.nbt.ib);
  put64(r + 52, f.bbt.bid);
  put64(r + 60, f.bbt.ib);
  r[68] = f.amapValid ? 0x02 : 0x00;  // VALID_AMAP2
  // dwAlign (252) zero; rgbFM and rgbFP are deprecated and filled with 0xFF.
  std::memset(p + 256, 0xFF, 256);
  p[512] = 0x80;  // bSentinel
  p[513] = f.cryptMethod;
  put64(p + 516, f.nextBlockBid);
  put32(p + 4, computeCrc(p + 8, 471));
  put32(p + 524, computeCrc(p + 8, 516));
  return h;
}

}  // namespace mapistore::pst
