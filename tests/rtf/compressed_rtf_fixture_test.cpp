#include <gtest/gtest.h>

#include "mapistore/rtf/compressed_rtf.h"
#include "rtf_fixtures.h"
#include "support/test_paths.h"

using mapistore::rtf::compressRtf;
using mapistore::rtf::decompressRtf;

// Every compressed RTF body stored in the fixtures decompresses with its CRC checked, reads as RTF,
// equals libpff's decompression where there is one, and survives our compression unchanged.
TEST(CompressedRtfFixtures, EveryStoredBodyDecompresses) {
  REQUIRE_FIXTURES();
  const auto& bodies = rtftest::fixtureBodies();
  ASSERT_GT(bodies.size(), 100u) << "the fixtures hold far more compressed RTF bodies";
  size_t comparedWithLibpff = 0;
  for (const auto& b : bodies) {
    std::string error;
    auto rtf = decompressRtf(b.compressed, &error);
    ASSERT_TRUE(rtf) << b.where << ": " << error;
    EXPECT_EQ(rtf->substr(0, 6), "{\\rtf1") << b.where;
    if (b.rtf) {
      ++comparedWithLibpff;
      // libpff keeps the RTF up to its first NUL byte.
      EXPECT_EQ(rtf->substr(0, rtf->find('\0')), b.rtf->substr(0, b.rtf->find('\0'))) << b.where;
    }
    const std::string again = compressRtf(*rtf);
    EXPECT_EQ(decompressRtf(again), *rtf) << b.where;
    EXPECT_LE(again.size(), b.compressed.size() + b.compressed.size() / 8 + 16) << b.where;
  }
  EXPECT_GT(comparedWithLibpff, 300u);
}
