#include "mapistore/pst/ndb/page.h"

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/crc.h"

namespace mapistore::pst {

void sealPage(Page& page, PageType type, uint64_t ib, uint64_t bid) {
  bool mapPage = type == kPageAMap || type == kPagePMap || type == kPageFMap || type == kPageFPMap;
  uint8_t* t = page.data() + kPageDataSize;
  t[0] = type;
  t[1] = type;
  put16(t + 2, mapPage ? 0 : computeSig(ib, bid));
  put32(t + 4, computeCrc(page.data(), kPageDataSize));
  put64(t + 8, bid);
}

}  // namespace mapistore::pst
