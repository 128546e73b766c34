/*
 * Fills the trailer that follows a page's data area: the type twice, a signature, the CRC of the
 * data area and the page id, with the ANSI and 4K variants of that layout.
 */
#include "mapistore/pst/ndb/page.h"

#include <cstring>

#include "mapistore/pst/crc.h"

namespace mapistore::pst {

void sealPage(Page& page, PageType type, uint64_t ib, uint64_t bid, const FileLayout& layout) {
  page.resize(layout.pageSize, 0);
  bool mapPage = type == kPageAMap || type == kPagePMap || type == kPageFMap || type == kPageFPMap;
  uint8_t* t = page.data() + layout.pageDataSize;
  t[0] = type;
  t[1] = type;
  // Map pages get signature 0; every other page gets one derived from its offset and id.
  put16(t + 2, mapPage ? 0 : computeSig(ib, bid));
  if (layout.isAnsi()) {
    // ANSI: the page's id comes before its CRC.
    put32(t + 4, uint32_t(bid));
    put32(t + 8, computeCrc(page.data(), layout.pageDataSize));
    return;
  }
  put32(t + 4, computeCrc(page.data(), layout.pageDataSize));
  put64(t + 8, bid);
  if (layout.is4K()) std::memset(t + 16, 0, 8);
}

}  // namespace mapistore::pst
