#pragma once
// String values as the engine hands them out: UTF-8 with a terminating zero, converted from the
// stored UTF-16LE or 8-bit code page text up to its first zero character.
#include <cstddef>
#include <cstdint>
#include <string>

namespace mailvert::engine {

// False when the UTF-16 data has an odd number of bytes.
bool Utf16ToUtf8(const uint8_t* data, size_t size, std::string& out);
// 8-bit text in `codepage` (1252 and the ISO/ASCII code pages; others are read as 1252).
void CodepageToUtf8(const uint8_t* data, size_t size, int codepage, std::string& out);
void AppendUtf8(uint32_t c, std::string& out);

}  // namespace mailvert::engine
