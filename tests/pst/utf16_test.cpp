// Text is stored as UTF-16LE: every UTF-8 input becomes valid UTF-16, malformed bytes U+FFFD.
#include <gtest/gtest.h>

#include "mapistore/pst/bytes.h"

using mapistore::pst::Bytes;
using mapistore::pst::utf16le;

namespace {

std::u16string units(const Bytes& b) {
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(char16_t(b[i] | (b[i + 1] << 8)));
  return s;
}

}  // namespace

TEST(Utf16, ConvertsAndRepairs) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"", u""},
      {"plain ASCII", u"plain ASCII"},
      {"Grüße – Привет – 会議", u"Grüße – Привет – 会議"},
      {"emoji 👋 and 𝄞", u"emoji 👋 and 𝄞"},           // surrogate pairs
      {"bad \xff byte", u"bad \uFFFD byte"},
      {"cut \xe4\xbc", u"cut \uFFFD\uFFFD"},                  // truncated sequence
      {"overlong \xc0\xaf", u"overlong \uFFFD\uFFFD"},
      {"surrogate \xed\xa0\x80", u"surrogate \uFFFD\uFFFD\uFFFD"},
      {"too high \xf4\x90\x80\x80", u"too high \uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(units(utf16le(c.in)), c.out) << c.in;
}
