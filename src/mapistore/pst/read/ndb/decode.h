#pragma once
// Decoding of data blocks: the permute method (a substitution table) and the cyclic method
// (three tables keyed by the block id). Both work in place.
#include <cstddef>
#include <cstdint>

namespace mapistore::pst::read {

void decodePermute(uint8_t* data, size_t size);
// The cyclic method is its own inverse: the same call encodes.
void decodeCyclic(uint8_t* data, size_t size, uint32_t key);

}  // namespace mapistore::pst::read
