// The building blocks of the MIME writers: charsets, HTML charset declarations, display lists.
#include <gtest/gtest.h>

#include "mapistore/mime/charset.h"
#include "mapistore/mime/header_encoding.h"
#include "mapistore/html_text.h"
#include "mapistore/mime/mime_builder.h"
#include "mapistore/mime/mime_headers.h"
#include "mapistore/tags.h"

using namespace mapistore;
using namespace mapistore::mime;
using namespace mapistore::tags;

namespace {

TEST(Charset, EveryKnownCodePageCanBeDecoded) {
  size_t count = 0;
  const CodePage* pages = codePages(&count);
  for (size_t i = 0; i < count; ++i)
    EXPECT_TRUE(decodeToUtf8("abc", pages[i].iconv).has_value()) << pages[i].id << " " << pages[i].iconv;
}

TEST(Charset, BytesInvalidInTheirCharsetAreKeptNotDropped) {
  // Shift_JIS "あ", a byte that is not Shift_JIS, then ASCII.
  EXPECT_EQ(decodeToUtf8("\x82\xA0\xFFok", "CP932"), "あÿok");
  // UTF-8 with a stray windows-1252 byte (0x80 is the euro sign there).
  EXPECT_EQ(decodeToUtf8("caf\xC3\xA9 \x80 5", "UTF-8"), "café € 5");
  EXPECT_EQ(repairUtf8("Gr\xFC\xDF" "e"), "Grüße");
  EXPECT_EQ(decodeToUtf8("x", "no-such-charset"), std::nullopt);
}

TEST(Charset, TextIsWrittenInTheAskedCharsetOnlyWhenItFits) {
  struct Row {
    std::string text, preferred, expectedCharset;
    std::string expectedBytes;
  };
  const Row rows[] = {
      {"Grüße", "iso-8859-1", "iso-8859-1", "Gr\xFC\xDF" "e"},
      {"Grüße", "ISO-8859-1", "iso-8859-1", "Gr\xFC\xDF" "e"},
      {"Привет", "iso-8859-1", "utf-8", "Привет"},
      {"100 €", "iso-8859-1", "utf-8", "100 €"},
      {"100 €", "windows-1252", "windows-1252", "100 \x80"},
      {"plain", "x-unknown", "utf-8", "plain"},
      {"plain", "utf-16", "utf-8", "plain"},
  };
  for (const Row& r : rows) {
    EncodedText e = encodeText(r.text, r.preferred);
    EXPECT_EQ(e.charset, r.expectedCharset) << r.text << " in " << r.preferred;
    EXPECT_EQ(e.bytes, r.expectedBytes) << r.text << " in " << r.preferred;
  }
}

TEST(HtmlText, MetaCharsetDeclarationsAreFoundAndRewritten) {
  struct Row {
    std::string html;
    std::optional<std::string> declared;
    std::string relabelled;
  };
  const Row rows[] = {
      {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>",
       "windows-1252",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>"},
      {"<HEAD><META CHARSET='Shift_JIS'/></HEAD>", "Shift_JIS", "<HEAD><META CHARSET='utf-8'/></HEAD>"},
      {"<meta charset=koi8-r><meta name=x content=\"charset=y\">", "koi8-r",
       "<meta charset=utf-8><meta name=x content=\"charset=utf-8\">"},
      {"<head><metadata charset=a></head><body><meta charset=b></body>", std::nullopt,
       "<head><metadata charset=a></head><body><meta charset=b></body>"},
      {"<p>charset=windows-1252 in the text</p>", std::nullopt, "<p>charset=windows-1252 in the text</p>"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(htmlDeclaredCharset(r.html), r.declared) << r.html;
    EXPECT_EQ(relabelHtmlCharset(r.html, "utf-8"), r.relabelled);
  }
}

TEST(HtmlText, CidReferencesMatchWholeIdsWithoutRegardToCase) {
  const std::string html = "<img src=\"cid:Image001.PNG@01D\"><img src='cid:logo'>";
  EXPECT_TRUE(htmlReferencesCid(html, "image001.png@01d"));
  EXPECT_TRUE(htmlReferencesCid(html, "logo"));
  EXPECT_FALSE(htmlReferencesCid(html, "image001.png"));
  EXPECT_FALSE(htmlReferencesCid(html, "log"));
  EXPECT_FALSE(htmlReferencesCid(html, ""));
}

TEST(Headers, DisplayListsAreSplitIntoMailboxes) {
  struct Row {
    std::string text;
    std::vector<Mailbox> expected;
  };
  const Row rows[] = {
      {"", {}},
      {"John Smith", {{"John Smith", ""}}},
      {"Smith, John", {{"Smith, John", ""}}},
      {"Smith, John; Doe, Jane", {{"Smith, John", ""}, {"Doe, Jane", ""}}},
      {"Name <a@b.example>,Name2 <c@d.example>", {{"Name", "a@b.example"}, {"Name2", "c@d.example"}}},
      {"'Quoted' <q@x.example>; plain@x.example", {{"'Quoted'", "q@x.example"}, {"", "plain@x.example"}}},
      {"\"Last, First\" <lf@x.example>", {{"Last, First", "lf@x.example"}}},
      {"Jürgen <j@x.example>; Иван", {{"Jürgen", "j@x.example"}, {"Иван", ""}}},
      {"a@x.example <a@x.example>", {{"", "a@x.example"}}},
      {"Jörg <jorg@bücher.example>", {{"Jörg", "jorg@xn--bcher-kva.example"}}},
  };
  for (const Row& r : rows) EXPECT_EQ(parseDisplayList(r.text), r.expected) << r.text;
}

TEST(Headers, EncodedWordsHoldWholeCharactersAndAvoidPaddingUntilTheLast) {
  for (const std::string& text : {std::string("Отдел продаж и маркетинга (московский филиал), руководитель"),
                                  std::string("株式会社サンプル 東京本社 営業部 第一営業課 課長補佐"),
                                  std::string("Grüße aus Köln und noch viel mehr Text, der nicht in ein Wort passt")}) {
    std::vector<std::string> words = encodedWords(text, "utf-8");
    ASSERT_GT(words.size(), 1u) << text;
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      EXPECT_LE(w.size(), 75u);
      ASSERT_EQ(w.rfind("=?utf-8?B?", 0), 0u);
      std::string payload = w.substr(10, w.size() - 12);
      if (i + 1 < words.size()) {
        EXPECT_EQ(payload.find('='), std::string::npos) << w;
      }
      gsize n = 0;
      guchar* bytes = g_base64_decode(payload.c_str(), &n);
      std::string chunk(reinterpret_cast<char*>(bytes), n);
      g_free(bytes);
      EXPECT_TRUE(isValidUtf8(chunk)) << "a word splits a character: " << w;
      joined += chunk;
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(Attachments, TypesComeFromTheTagOrTheExtension) {
  struct Row {
    std::string name, tag, extension, expected;
  };
  const Row rows[] = {
      {"a.PDF", "", "", "application/pdf"},
      {"a.bin", "Image/PNG", "", "image/png"},
      {"noextension", "", "", "application/octet-stream"},
      {"a.txt", "", ".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"mail.eml", "message/rfc822", "", "application/octet-stream"},
      {"a.zip", "garbage", "", "application/zip"},
  };
  for (const Row& r : rows) {
    Attachment a;
    a.props.set(PR_ATTACH_LONG_FILENAME, r.name);
    if (!r.tag.empty()) a.props.set(PR_ATTACH_MIME_TAG, r.tag);
    if (!r.extension.empty()) a.props.set(PR_ATTACH_EXTENSION, r.extension);
    EXPECT_EQ(attachmentMimeType(a), r.expected) << r.name;
  }
}

TEST(Bodies, HtmlIsDecodedByCodePageThenByMarkThenByDeclaration) {
  struct Row {
    std::string bytes;
    std::optional<int32_t> cpid;
    std::string expected;
  };
  const Row rows[] = {
      {"<p>Gr\xFC\xDF" "e</p>", 1252, "<p>Grüße</p>"},
      {"<p>\xCF\xF0\xE8\xE2\xE5\xF2</p>", 1251, "<p>Привет</p>"},
      {"\xEF\xBB\xBF<p>Grüße</p>", 1252, "<p>Grüße</p>"},  // the byte order mark wins
      {"<meta charset=\"windows-1251\"><p>\xCF\xF0\xE8\xE2\xE5\xF2</p>", std::nullopt,
       "<meta charset=\"windows-1251\"><p>Привет</p>"},
      {"<p>Grüße</p>", std::nullopt, "<p>Grüße</p>"},
      {"<p>Gr\xFC\xDF" "e</p>", std::nullopt, "<p>Grüße</p>"},
      {std::string("<p>x</p>\0\0", 10), 65001, "<p>x</p>"},
  };
  for (const Row& r : rows) {
    PropertyBag props;
    props.set(PR_HTML, Binary(r.bytes.begin(), r.bytes.end()));
    if (r.cpid) props.set(PR_INTERNET_CPID, *r.cpid);
    BodyTexts texts = bodyTexts(props);
    EXPECT_EQ(texts.html, r.expected);
    EXPECT_FALSE(texts.plain);
  }
}

}  // namespace
