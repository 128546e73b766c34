#pragma once
// Small encoders the MSG writer needs: UTF-8 to UTF-16LE, little-endian packing, and the CRC-32
// that the named-property hash streams use.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mapistore::msg {

using Bytes = std::vector<uint8_t>;

// UTF-16LE bytes of a UTF-8 text, without a terminator. Malformed UTF-8 sequences become U+FFFD,
// so text from outside never makes the writer fail.
Bytes utf16le(std::string_view utf8);

// CRC-32 with the reflected polynomial 0xEDB88320, initial value 0 and no final inversion: the
// checksum the name-to-id hash streams key string names by (computed over the UTF-16LE name).
uint32_t nameCrc32(const uint8_t* data, size_t size);

inline void putU16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void putU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void putU64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace mapistore::msg
