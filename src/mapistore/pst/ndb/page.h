#pragma once
// The 512-byte page and its trailer.
#include <array>
#include <cstdint>

#include "mapistore/pst/ndb/format.h"

namespace mapistore::pst {

using Page = std::array<uint8_t, kPageSize>;

// Fills the trailer of `page`: type, signature (zero for map pages), CRC of the first 496 bytes, bid.
void sealPage(Page& page, PageType type, uint64_t ib, uint64_t bid);

}  // namespace mapistore::pst
