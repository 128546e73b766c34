#pragma once
// The 32-bit CRC of the PST format: the reflected 0xEDB88320 polynomial, seeded with 0 and
// without the final inversion that zlib's crc32 applies.
#include <array>
#include <cstddef>
#include <cstdint>

namespace mapistore::pst {

uint32_t computeCrc(const void* data, size_t size, uint32_t crc = 0);

// The eight lookup tables of the slicing implementation; table k processes a byte k positions
// ahead (table 0 is the classic byte-at-a-time table).
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
const CrcTables& crcTables();

}  // namespace mapistore::pst
