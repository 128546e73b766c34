#pragma once
// Little-endian byte buffers used to assemble every on-disk structure of the PST format.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mapistore::pst {

using Bytes = std::vector<uint8_t>;

inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }

// Appends little-endian values to a byte vector.
class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}
  ByteWriter& u8(uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  ByteWriter& u16(uint16_t v) {
    size_t n = grow(2);
    put16(&out_[n], v);
    return *this;
  }
  ByteWriter& u32(uint32_t v) {
    size_t n = grow(4);
    put32(&out_[n], v);
    return *this;
  }
  ByteWriter& u64(uint64_t v) {
    size_t n = grow(8);
    put64(&out_[n], v);
    return *this;
  }
  ByteWriter& bytes(const void* p, size_t n) {
    size_t at = grow(n);
    if (n) std::memcpy(&out_[at], p, n);
    return *this;
  }
  ByteWriter& bytes(const Bytes& b) { return bytes(b.data(), b.size()); }
  ByteWriter& zeros(size_t n) {
    out_.resize(out_.size() + n, 0);
    return *this;
  }
  size_t size() const { return out_.size(); }

 private:
  size_t grow(size_t n) {
    size_t at = out_.size();
    out_.resize(at + n);
    return at;
  }
  Bytes& out_;
};

// UTF-8 to UTF-16LE bytes (no terminator). Malformed input becomes U+FFFD.
Bytes utf16le(const std::string& utf8);

}  // namespace mapistore::pst
