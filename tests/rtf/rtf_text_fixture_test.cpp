#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "mapistore/mime/charset.h"
#include "mapistore/rtf/compressed_rtf.h"
#include "mapistore/rtf/rtf_text.h"
#include "rtf_fixtures.h"
#include "support/test_paths.h"

using namespace mapistore::rtf;

namespace {

std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto push = [&] {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      push();
    } else if (c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) == 0xA0) {
      push();
      ++i;
    } else {
      word.push_back(char(c));
    }
  }
  push();
  return words;
}

// The text a browser would show, roughly: markup, comments, style and script removed (tags without
// leaving a gap, as inline tags do), the common entities decoded.
std::string visibleText(const std::string& html) {
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#8217;", "\xE2\x80\x99"},
      {"&#8220;", "\xE2\x80\x9C"}, {"&#8221;", "\xE2\x80\x9D"}, {"&#8211;", "\xE2\x80\x93"}, {"&#8212;", "\xE2\x80\x94"}};
  std::string out;
  size_t i = 0;
  auto skipTo = [&](const char* end) {
    const size_t e = lower.find(end, i);
    i = e == std::string::npos ? html.size() : e + std::char_traits<char>::length(end);
  };
  while (i < html.size()) {
    if (lower.compare(i, 4, "<!--") == 0) {
      skipTo("-->");
    } else if (lower.compare(i, 6, "<style") == 0) {
      skipTo("</style>");
    } else if (lower.compare(i, 7, "<script") == 0) {
      skipTo("</script>");
    } else if (html[i] == '<') {
      skipTo(">");
    } else if (html[i] == '&') {
      bool matched = false;
      for (const auto& [entity, text] : kEntities) {
        if (lower.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
          out += text;
          i += std::char_traits<char>::length(entity);
          matched = true;
          break;
        }
      }
      if (!matched) out += html[i++];
    } else {
      out += html[i++];
    }
  }
  return out;
}

// Words a program adds when it derives a plain body from a formatted one: list bullets and the
// targets of links and pictures in angle brackets.
bool derivedWord(const std::string& w) { return w == "*" || (w.front() == '<' && w.back() == '>') || w.front() == '['; }

// The share of the plain body's words found in `shown`: as words (multiset) or as substrings.
double coverage(const std::string& plain, const std::string& shown, bool asSubstrings) {
  std::map<std::string, int> have;
  if (!asSubstrings)
    for (const auto& w : wordsOf(shown)) ++have[w];
  size_t total = 0, found = 0;
  for (const auto& w : wordsOf(plain)) {
    if (derivedWord(w)) continue;
    ++total;
    if (asSubstrings ? shown.find(w) != std::string::npos : have[w]-- > 0) ++found;
  }
  return total ? double(found) / double(total) : 1.0;
}

}  // namespace

// Every RTF body of the fixtures gives its HTML or its text, as UTF-8, and that says what the message's
// plain body says.
TEST(RtfTextFixtures, EveryStoredRtfGivesTheMessageText) {
  REQUIRE_FIXTURES();
  const auto& bodies = rtftest::fixtureBodies();
  ASSERT_FALSE(bodies.empty());
  std::map<RtfBodyKind, int> kinds;
  int compared = 0;
  for (const auto& b : bodies) {
    const auto rtf = decompressRtf(b.compressed);
    ASSERT_TRUE(rtf) << b.where;
    const RtfBodyKind kind = classifyRtf(*rtf);
    ++kinds[kind];
    const bool hasPlain = b.text && !wordsOf(*b.text).empty();
    if (kind == RtfBodyKind::Html) {
      const auto html = htmlFromRtf(*rtf);
      ASSERT_TRUE(html) << b.where;
      EXPECT_TRUE(mapistore::mime::isValidUtf8(*html)) << b.where;
      // A document or, from some mail programs, a fragment: markup either way.
      const size_t start = html->find_first_not_of(" \t\r\n");
      EXPECT_TRUE(start != std::string::npos && (*html)[start] == '<') << b.where;
      EXPECT_EQ(html->find("\\htmltag"), std::string::npos) << b.where;
      if (hasPlain) {
        ++compared;
        EXPECT_GE(coverage(*b.text, visibleText(*html), true), 0.9) << b.where;
      }
    } else {
      const std::string text = textFromRtf(*rtf);
      EXPECT_TRUE(mapistore::mime::isValidUtf8(text)) << b.where;
      EXPECT_EQ(text.find("\\par"), std::string::npos) << b.where;
      if (hasPlain) {
        ++compared;
        EXPECT_GE(coverage(*b.text, text, false), 0.9) << b.where;
      }
    }
  }
  EXPECT_GT(kinds[RtfBodyKind::Html], 100);
  EXPECT_GT(kinds[RtfBodyKind::Native], 250);
  EXPECT_GE(kinds[RtfBodyKind::Text], 3);
  EXPECT_GT(compared, 300);
}

// Bodies whose text is known: Cyrillic HTML, East Asian code pages, and text encapsulated whole.
TEST(RtfTextFixtures, KnownBodiesComeOutInTheirScripts) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* where;
    RtfBodyKind kind;
    const char* contains;  // UTF-8
  } cases[] = {
      {"msgreader-rtf-russian.msg #1", RtfBodyKind::Html, "\xC2\xAB\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C\xC2\xBB"},
      {"hiraoka-nonunicode-cp932.msg #1", RtfBodyKind::Html, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"hiraoka-hello-cjk.msg #1", RtfBodyKind::Html, "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94"},
      {"tika-chinese.msg #1", RtfBodyKind::Native, "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB8\xAC\xE8\xA9\xA6"},
      {"msgreader-rtf-sample.msg #1", RtfBodyKind::Native, "Pávlovna"},
      {"msgreader-txt-sample.msg #1", RtfBodyKind::Text, "Pávlovna"},
  };
  const auto& bodies = rtftest::fixtureBodies();
  for (const auto& c : cases) {
    auto it = std::find_if(bodies.begin(), bodies.end(), [&](const auto& b) { return b.where == c.where; });
    ASSERT_NE(it, bodies.end()) << c.where;
    const auto rtf = decompressRtf(it->compressed);
    ASSERT_TRUE(rtf) << c.where;
    EXPECT_EQ(classifyRtf(*rtf), c.kind) << c.where;
    const std::string shown = c.kind == RtfBodyKind::Html ? visibleText(htmlFromRtf(*rtf).value_or("")) : textFromRtf(*rtf);
    EXPECT_NE(shown.find(c.contains), std::string::npos) << c.where;
    if (c.kind == RtfBodyKind::Text) {
      ASSERT_TRUE(it->text) << c.where;
      EXPECT_EQ(wordsOf(shown), wordsOf(*it->text)) << c.where;
    }
  }
}
