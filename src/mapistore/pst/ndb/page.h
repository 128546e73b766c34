#pragma once
// A page (512 bytes, or 4096 in the 4K layout) and its trailer.
#include <cstdint>

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/ndb/format.h"

namespace mapistore::pst {

using Page = Bytes;

// A zero-filled page of the layout's size.
inline Page blankPage(const FileLayout& layout = kUnicodeLayout) { return Page(layout.pageSize, 0); }

// Fills the trailer of `page`: type, signature (zero for map pages), CRC of the bytes before the
// trailer, bid (and in the 4K layout eight bytes of zero after it).
void sealPage(Page& page, PageType type, uint64_t ib, uint64_t bid, const FileLayout& layout = kUnicodeLayout);

}  // namespace mapistore::pst
