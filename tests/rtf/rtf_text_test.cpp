#include <gtest/gtest.h>

#include <string>

#include "mapistore/rtf/rtf_text.h"

using mapistore::rtf::classifyRtf;
using mapistore::rtf::htmlFromRtf;
using mapistore::rtf::RtfBodyKind;
using mapistore::rtf::textFromRtf;

TEST(RtfText, KindComesFromTheHeader) {
  struct Case {
    const char* rtf;
    RtfBodyKind kind;
  } cases[] = {
      {"{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0 Arial;}}{\\*\\htmltag19 <html>}}", RtfBodyKind::Html},
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\fromhtml1 \\deff0 x}", RtfBodyKind::Html},
      {"{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl{\\f0 Arial;}}\\pard hello\\par}", RtfBodyKind::Text},
      {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard Hello \\fromhtml1 x}", RtfBodyKind::Native},
      {"{\\rtf1\\ansi{\\*\\fromhtml1 x}\\pard Hello}", RtfBodyKind::Native},
      {"{\\rtf1\\ansi\\pard Hello}", RtfBodyKind::Native},
      {"plain text \\fromhtml1", RtfBodyKind::Native},
      {"", RtfBodyKind::Native},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyRtf(c.rtf), c.kind) << c.rtf;
  EXPECT_FALSE(htmlFromRtf("{\\rtf1\\ansi\\pard <b>not html</b>}"));
}

// HTML as a mail program encapsulates it: markup in htmltag groups, the RTF rendering between \htmlrtf
// and \htmlrtf0, text in the font's code page, markup in the document's.
TEST(RtfText, EncapsulatedHtmlIsRecovered) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1251\\fromhtml1 \\deff0{\\fonttbl\n"
      "{\\f0\\fswiss\\fcharset204 Arial;}{\\f1\\fmodern Courier New;}{\\f2\\fnil\\fcharset2 Symbol;}}\n"
      "{\\colortbl\\red0\\green0\\blue0;\\red0\\green0\\blue255;}\n"
      "{\\*\\htmltag19 <html>}\n"
      "{\\*\\htmltag34 <head>}\n"
      "{\\*\\htmltag1 \\par }\n"
      "{\\*\\htmltag241 <meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">}\n"
      "{\\*\\htmltag241 <style>\\par p \\{ margin: 0 \\}\\par\\tab td \\{\\}\\par </style>}\n"
      "{\\*\\htmltag41 </head>}\n"
      "{\\*\\htmltag50 <body>}\\htmlrtf \\lang1049 \\htmlrtf0 \n"
      "{\\*\\htmltag64 <p>}\\htmlrtf {\\htmlrtf0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2, \\u8364? &amp; \\{x\\}\\htmlrtf }\\htmlrtf0 \n"
      "{\\*\\htmltag72 </p>}\\htmlrtf \\par \\pard\\htmlrtf0 \n"
      "{\\*\\htmltag84 <a title=\"\\'e4\\'e0\">}\\htmlrtf {\\field{\\*\\fldinst{HYPERLINK \"x\"}}{\\fldrslt\\htmlrtf0 "
      "link\\htmlrtf }}\\htmlrtf0 {\\*\\htmltag92 </a>}\n"
      "{\\*\\mhtmltag84 <img src=\"cid:logo\">}{\\*\\htmltag84 <img src=\"logo.png\">}\n"
      "{\\*\\htmltag4 \\par }{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}\n";
  ASSERT_EQ(classifyRtf(rtf), RtfBodyKind::Html);
  const auto html = htmlFromRtf(rtf);
  ASSERT_TRUE(html);
  EXPECT_EQ(*html,
            "<html><head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
            "<style>\r\np { margin: 0 }\r\n\ttd {}\r\n</style></head><body>"
            "<p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xE2\x82\xAC &amp; {x}</p>"
            "<a title=\"\xD0\xB4\xD0\xB0\">link</a><img src=\"logo.png\">\r\n</body></html>");
}

TEST(RtfText, EncapsulatedTextIsRecovered) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\n"
      "{\\colortbl;}\n"
      "\\uc1\\pard\\plain\\f0\\fs20 Hello caf\\'e9\\par\n"
      "second\\tab line \\u-10179?\\u-8704?\\par\n"
      "\\htmlrtf {\\b rtf only}\\htmlrtf0 end}";
  ASSERT_EQ(classifyRtf(rtf), RtfBodyKind::Text);
  EXPECT_EQ(textFromRtf(rtf), "Hello caf\xC3\xA9\r\nsecond\tline \xF0\x9F\x98\x80\r\nend");
}

TEST(RtfText, NativeRtfShowsItsVisibleText) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss\\fcharset204 Arial Cyr;}"
      "{\\f2\\fnil\\fcharset128 MS Mincho;}{\\f3\\fnil\\cpg1253 Greek;}}\n"
      "{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}{\\info{\\title Secret title}{\\author Me}}\n"
      "{\\*\\generator Writer;}\\viewkind4\\uc1\\pard\\f0\\fs20 Caf\\'e9 \\b bold\\b0\\par\n"
      "{\\f1 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}\\line\n"
      "{\\f2 \\'82\\'a0}\\tab x {\\f3 \\'e1}\\par\n"
      "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}\\par\n"
      "{\\v hidden}visible {\\v\\plain shown}\\par\n"
      "{\\pict\\wmetafile8 0123abcd}\\par\n"
      "\\intbl a\\cell b\\cell\\row\n"
      "{\\uc2 \\u1488\\'3f\\'3f done}\\~\\{\\}\\\\\\-\\par\n"
      "\\u12354\\'3f{\\*\\unknowndest stuff}end\\bin3 a{}\\par}\n"
      "trailing \\par garbage";
  ASSERT_EQ(classifyRtf(rtf), RtfBodyKind::Native);
  EXPECT_FALSE(htmlFromRtf(rtf));
  EXPECT_EQ(textFromRtf(rtf),
            "Caf\xC3\xA9 bold\r\n"
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n"
            "\xE3\x81\x82\tx \xCE\xB1\r\n"
            "link\r\n"
            "visible shown\r\n"
            "\r\n"
            "a\tb\t\r\n"
            "\xD7\x90 done\xC2\xA0{}\\\r\n"
            "\xE3\x81\x82" "end\r\n");
}

TEST(RtfText, MalformedInputGivesTextNotACrash) {
  const std::string cases[] = {
      "",
      "{",
      "}}}}{\\rtf1 a}",
      "{\\rtf1\\fromhtml1 {\\*\\htmltag",
      "{\\rtf1 \\'",
      "{\\rtf1 \\'4",
      "{\\rtf1 \\u",
      "{\\rtf1 \\u-99999999999999999999 x}",
      "{\\rtf1 \\uc99999999 \\u65 abc}",
      "{\\rtf1 \\bin999999999 abc}",
      "{\\rtf1 \\bin-5 abc}",
      "{\\rtf1 \\u-10179 ?alone}",
      "{\\rtf1 \\f999999999 \\'e9}",
      std::string(200000, '{') + "deep" + std::string(200000, '}'),
      "{\\rtf1\\ansicpg99999 \\'e9}",
      std::string("{\\rtf1 \0\x01\xff text}", sizeof("{\\rtf1 \0\x01\xff text}") - 1),
  };
  for (const auto& c : cases) {
    (void)classifyRtf(c);
    (void)htmlFromRtf(c);
    (void)textFromRtf(c);
  }
  EXPECT_EQ(textFromRtf(std::string(200000, '{') + "deep" + std::string(200000, '}')), "deep");
  EXPECT_EQ(textFromRtf("{\\rtf1 \\u-10179 ?alone}"), "\xEF\xBF\xBD" "alone");
  EXPECT_EQ(textFromRtf("{\\rtf1\\ansicpg99999 caf\\'e9}"), "caf\xC3\xA9");
}
