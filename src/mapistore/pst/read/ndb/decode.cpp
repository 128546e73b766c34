#include "mapistore/pst/read/ndb/decode.h"

#include "mapistore/pst/permute.h"

namespace mapistore::pst::read {

void decodePermute(uint8_t* data, size_t size) { permuteDecode(data, size); }

void decodeCyclic(uint8_t* data, size_t size, uint32_t key) {
  const uint8_t* table = permuteTable();
  const uint8_t* t1 = table;
  const uint8_t* t2 = table + 256;
  const uint8_t* t3 = table + 512;
  uint16_t w = uint16_t(key ^ (key >> 16));
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    b = uint8_t(b + uint8_t(w));
    b = t1[b];
    b = uint8_t(b + uint8_t(w >> 8));
    b = t2[b];
    b = uint8_t(b - uint8_t(w >> 8));
    b = t3[b];
    b = uint8_t(b - uint8_t(w));
    data[i] = b;
    w = uint16_t(w + 1);
  }
}

}  // namespace mapistore::pst::read
