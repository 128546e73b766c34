#pragma once
// The permutation encoding of data blocks (bCryptMethod NDB_CRYPT_PERMUTE): every byte is
// replaced through a fixed substitution table; decoding uses the inverse table.
#include <cstddef>
#include <cstdint>

namespace mapistore::pst {

void permuteEncode(uint8_t* data, size_t size);
void permuteDecode(uint8_t* data, size_t size);

// The 768-byte table: the encoding table, the middle table of the cyclic method, the decoding table.
const uint8_t* permuteTable();

}  // namespace mapistore::pst
