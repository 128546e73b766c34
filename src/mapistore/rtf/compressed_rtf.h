#pragma once
// Compressed RTF as messages store their formatted body: a 16-byte header (size of what follows the
// size field, size of the RTF, type "LZFu" or "MELA", CRC of the compressed bytes) followed by either an
// LZ77 stream over a 4 KiB dictionary that starts out holding a fixed RTF prologue, or the RTF as is.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mapistore::rtf {

// The RTF held by a compressed RTF property value. nullopt, with the reason in `*error` when given,
// when the value is damaged: shorter than its header or its declared size, an unknown type, a CRC that
// does not match, a stream that ends before its end marker or yields another size than declared. Memory
// used is bounded by what the input can expand to, whatever size the header claims.
std::optional<std::string> decompressRtf(std::span<const uint8_t> data, std::string* error = nullptr);
std::optional<std::string> decompressRtf(std::string_view data, std::string* error = nullptr);

// `rtf` compressed ("LZFu"), ready to be stored as a compressed RTF property value.
std::string compressRtf(std::string_view rtf);

// `rtf` stored without compression ("MELA"): a header in front of the bytes as they are.
std::string storeRtfUncompressed(std::string_view rtf);

}  // namespace mapistore::rtf
