/*
 * Tests the compressed RTF codec in three ways: against two fixed byte streams, through round
 * trips of generated documents, and with damaged streams that must be refused with a reason.
 * putLe32 overwrites header fields in place, and fixCrc recomputes the checksum after tampering.
 * Together they let a test choose whether a damaged stream fails the CRC check or reaches the
 * decoder itself. The header fields edited here are the size at offset 0, the raw size at 4, the
 * type at 8 and the CRC at 12, with the data starting at offset 16.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mapistore/pst/crc.h"
#include "mapistore/rtf/compressed_rtf.h"

using mapistore::rtf::compressRtf;
using mapistore::rtf::decompressRtf;
using mapistore::rtf::storeRtfUncompressed;

namespace {

// Each int is narrowed to a char, so values 0 to 255 give exactly those bytes.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(b));
  return s;
}

// The two worked examples of the compressed RTF format description: a small document, and one whose
// reference reads bytes that it is itself writing.
const std::string kHelloRtf = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";
const std::string kHelloCompressed =
    bytes({0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7, 0x03,
           0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65,
           0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0});
const std::string kRepeatRtf = "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}";
const std::string kRepeatCompressed =
    bytes({0x1a, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xe2, 0xd4, 0x4b, 0x51, 0x41,
           0x00, 0x04, 0x20, 0x57, 0x58, 0x59, 0x5a, 0x0d, 0x6e, 0x7d, 0x01, 0x0e, 0xb0});

// Writes v little-endian over four existing bytes from `at`, so 0x12345678 becomes 78 56 34 12;
// the string must already reach at + 4.
void putLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Recomputes the CRC so that a damaged stream reaches the decoder instead of failing the check.
void fixCrc(std::string& s) {
  // The checksum covers everything from offset 16 to the end and is stored at offset 12.
  putLe32(s, 12, mapistore::pst::computeCrc(s.data() + 16, s.size() - 16));
}

// The same seed always gives the same document. Pieces are appended while the length is below
// `size`, and the longest piece is 16 bytes, so with the closing brace the result is between size
// + 1 and size + 16 bytes long.
std::string documentOf(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"\\par ", "hello ", "{\\b bold}", "\\'e9", "world ", "\\tab ", "0123456789abcdef"};
  std::string s = "{\\rtf1\\ansi ";
  while (s.size() < size) s += words[rng() % std::size(words)];
  return s + "}";
}

}  // namespace

TEST(CompressedRtf, WorkedExamplesDecompressAndCompressByteForByte) {
  struct Case {
    const char* name;
    const std::string& rtf;
    const std::string& compressed;
  } cases[] = {{"hello", kHelloRtf, kHelloCompressed}, {"repeat", kRepeatRtf, kRepeatCompressed}};
  for (const auto& c : cases) {
    std::string error;
    auto out = decompressRtf(c.compressed, &error);
    ASSERT_TRUE(out) << c.name << ": " << error;
    EXPECT_EQ(*out, c.rtf) << c.name;
    // Compression must reproduce the stored stream byte for byte, not merely something that
    // decompresses to the same text.
    EXPECT_EQ(compressRtf(c.rtf), c.compressed) << c.name;
  }
}

TEST(CompressedRtf, UncompressedFormIsReadAndWritten) {
  const std::string stored = storeRtfUncompressed(kRepeatRtf);
  // The 40 at offset 0 is the 28 bytes of text plus the 16-byte header, less the 4 bytes of the
  // size field itself; the raw size at offset 4 is 28.
  EXPECT_EQ(stored, bytes({0x28, 0, 0, 0, 0x1c, 0, 0, 0, 'M', 'E', 'L', 'A', 0, 0, 0, 0}) + kRepeatRtf);
  EXPECT_EQ(decompressRtf(stored), kRepeatRtf);
  // Its CRC field is not a checksum of anything; a writer that filled it in is still read.
  std::string withCrc = stored;
  putLe32(withCrc, 12, 0xCE12DF20);
  EXPECT_EQ(decompressRtf(withCrc), kRepeatRtf);
}

TEST(CompressedRtf, RoundTripsDocumentsOfEverySize) {
  std::vector<std::string> inputs = {"", "{", "{\\rtf1}", kHelloRtf, std::string(5000, 'a'),
                                     std::string(100000, '\\')};
  std::string allBytes;
  // 7919 is odd, so every run of 256 consecutive values of i yields all 256 byte values.
  for (int i = 0; i < 4096 * 3; ++i) allBytes.push_back(char((i * 7919) & 0xFF));
  inputs.push_back(allBytes);
  for (size_t size : {100u, 4000u, 4096u, 4097u, 70000u}) inputs.push_back(documentOf(size, uint32_t(size)));
  for (const auto& in : inputs) {
    const std::string packed = compressRtf(in);
    std::string error;
    auto out = decompressRtf(packed, &error);
    ASSERT_TRUE(out) << in.size() << " bytes: " << error;
    EXPECT_EQ(*out, in) << in.size() << " bytes";
  }
  // Repetitive RTF shrinks.
  EXPECT_LT(compressRtf(std::string(100000, '\\')).size(), 100000u / 7);
  EXPECT_LT(compressRtf(documentOf(70000, 1)).size(), 70000u / 2);
}

TEST(CompressedRtf, DamagedInputIsRefusedWithAReason) {
  const std::string good = compressRtf(documentOf(3000, 7));
  ASSERT_TRUE(decompressRtf(good));

  struct Case {
    const char* name;
    std::string data;
    const char* reason;  // a word the reason must contain
  };
  std::vector<Case> cases;
  cases.push_back({"empty", "", "header"});
  cases.push_back({"header cut", good.substr(0, 15), "header"});
  cases.push_back({"body cut", good.substr(0, good.size() - 5), "truncated"});
  {
    std::string d = good;
    // The size field claims 100 more bytes than actually follow.
    putLe32(d, 0, uint32_t(good.size() + 100));
    cases.push_back({"size too large", d, "truncated"});
  }
  {
    std::string d = good;
    putLe32(d, 0, 8);
    cases.push_back({"size below header", d, "header"});
  }
  {
    std::string d = good;
    // The CRC is left as it was, so the changed byte is caught by the checksum before any
    // decoding.
    d[good.size() / 2] ^= 0x40;
    cases.push_back({"flipped byte", d, "CRC"});
  }
  {
    std::string d = good;
    putLe32(d, 12, 0x12345678);
    cases.push_back({"wrong CRC", d, "CRC"});
  }
  {
    std::string d = good;
    putLe32(d, 8, 0x12345678);
    cases.push_back({"unknown type", d, "type"});
  }
  {
    std::string d = good;
    // This case and the next two set the raw size far beyond any output, then below and then above
    // the 3001 to 3016 bytes the stream really yields; each must be refused with its own wording.
    putLe32(d, 4, 0xFFFFFFF0);
    cases.push_back({"huge raw size", d, "more than"});
  }
  {
    std::string d = good;
    putLe32(d, 4, 100);
    cases.push_back({"raw size too small", d, "more than"});
  }
  {
    std::string d = good;
    putLe32(d, 4, 3500);
    cases.push_back({"raw size too large", d, "yields"});
  }
  {
    // The stream cut short but with header and CRC made consistent: the decoder itself must notice.
    std::string d = good.substr(0, good.size() - 10);
    // The size field counts the bytes after itself, so it is the total less 4; a 20-byte stream
    // gets 16.
    putLe32(d, 0, uint32_t(d.size() - 4));
    fixCrc(d);
    cases.push_back({"stream cut, CRC fixed", d, "cut off"});
  }
  {
    // A reference whose second byte is missing.
    std::string d = bytes({0, 0, 0, 0, 2, 0, 0, 0, 'L', 'Z', 'F', 'u', 0, 0, 0, 0, 0x02, 'a', 0x00});
    putLe32(d, 0, uint32_t(d.size() - 4));
    fixCrc(d);
    cases.push_back({"reference cut", d, "reference"});
  }
  {
    std::string d = storeRtfUncompressed("{\\rtf1 abc}");
    // Declares 1000 raw bytes for an 11-byte text stored uncompressed.
    putLe32(d, 4, 1000);
    cases.push_back({"uncompressed raw size too large", d, "holds"});
  }
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(decompressRtf(c.data, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

TEST(CompressedRtf, TrailingPaddingIsIgnored) {
  // Seven zero bytes lie past what the size field covers, and the output must still be the worked
  // example's text alone.
  std::string padded = kHelloCompressed + std::string(7, '\0');
  EXPECT_EQ(decompressRtf(padded), kHelloRtf);
}

TEST(CompressedRtf, RandomDamageNeverCrashesOrOverAllocates) {
  const std::string good = compressRtf(documentOf(2000, 3));
  std::mt19937 rng(42);
  for (int round = 0; round < 3000; ++round) {
    std::string d = good;
    // Between one and eight random bytes are overwritten after the header. Every third round also
    // cuts the stream to between 16 bytes and one byte short of its length.
    const int flips = 1 + int(rng() % 8);
    for (int i = 0; i < flips; ++i) d[16 + rng() % (d.size() - 16)] = char(rng());
    if (round % 3 == 0) d.resize(16 + rng() % (d.size() - 16));
    // Size and CRC are made consistent every round so the damage reaches the decoder; even rounds
    // also put a random raw size at offset 4.
    putLe32(d, 0, uint32_t(d.size() - 4));
    if (round % 2 == 0) putLe32(d, 4, rng());
    fixCrc(d);
    std::string error;
    auto out = decompressRtf(d, &error);
    // A successful decode may give at most nine bytes per input byte, and a failed one must carry
    // a reason.
    if (out) EXPECT_LE(out->size(), d.size() * 9);
    else EXPECT_FALSE(error.empty());
  }
}
