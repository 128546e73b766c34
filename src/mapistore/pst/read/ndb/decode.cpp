#include "mapistore/pst/read/ndb/decode.h"

#include "mapistore/pst/permute.h"

namespace mapistore::pst::read {

void decodePermute(uint8_t* data, size_t size) { permuteDecode(data, size); }

// Cyclic encoding is its own inverse: the writer's routine decodes as well.
void decodeCyclic(uint8_t* data, size_t size, uint32_t key) { cyclicCode(data, size, key); }

}  // namespace mapistore::pst::read
