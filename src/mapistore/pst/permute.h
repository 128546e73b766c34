#pragma once
// The encodings of data blocks. Permutation (bCryptMethod NDB_CRYPT_PERMUTE): every byte is
// replaced through a fixed substitution table; decoding uses the inverse table. Cyclic
// (NDB_CRYPT_CYCLIC): three table lookups with a key that moves on per byte, starting from the
// low 32 bits of the block's id; the same function encodes and decodes.
#include <cstddef>
#include <cstdint>

namespace mapistore::pst {

void permuteEncode(uint8_t* data, size_t size);
void permuteDecode(uint8_t* data, size_t size);
void cyclicCode(uint8_t* data, size_t size, uint32_t key);

// The 768-byte table: the encoding table, the middle table of the cyclic method, the decoding table.
const uint8_t* permuteTable();

}  // namespace mapistore::pst
