// The MHTML writer: an RFC 2557 multipart/related document, read back with Python's email package and
// GMime.
#include <gtest/gtest.h>

#include <filesystem>

#include "mail_readers.h"
#include "mapistore/mime/mime_writer.h"
#include "mapistore/tags.h"
#include "mime_test_support.h"
#include "support/test_paths.h"

using namespace mapistore;
using namespace mapistore::tags;
using namespace mailtest;
namespace fs = std::filesystem;

namespace {

struct Written {
  fs::path dir;
  std::vector<FileDump> dumps;  // python, gmime
  ~Written() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::unique_ptr<Written> writeArchive(const Message& m, const std::string& charset = "iso-8859-1") {
  auto w = std::make_unique<Written>();
  w->dir = testpaths::makeTempDir("mailvert-mhtml");
  const fs::path file = w->dir / "temp.mht";
  MimeOptions options;
  options.charset = charset;
  writeMhtmlFile(m, file.string(), options);
  w->dumps = {readWithPython(file), readWithGMime(file)};
  for (const FileDump& d : w->dumps) expectCleanFile(d);
  return w;
}

TEST(MhtmlWriter, HtmlFirstThenTheInlineResourcesItUses) {
  Message m = baseMessage("Preview");
  m.props.set(PR_BODY, std::string("plain version"));
  setHtml(m,
          "<html><body><img src=\"cid:logo@example.com\"><p>Grüße</p>"
          "<img src=\"CID:Chart@Example.com\"></body></html>",
          1252);
  const Binary logo = noise(2000, 21), chart = noise(3000, 22);
  m.attachments.push_back(attachment("logo.png", logo, "image/png", "logo@example.com"));
  m.attachments.push_back(attachment("report.pdf", noise(500, 23), "application/pdf"));
  Attachment chartAttachment = attachment("chart.gif", chart, "image/gif", "chart@example.com");
  chartAttachment.props.set(PR_ATTACH_CONTENT_LOCATION, std::string("http://intranet.example.com/chart.gif"));
  m.attachments.push_back(chartAttachment);
  Attachment embedded;
  embedded.props.set(PR_DISPLAY_NAME, std::string("forwarded"));
  embedded.embedded = std::make_shared<Message>(baseMessage("inner"));
  m.attachments.push_back(embedded);

  auto w = writeArchive(m);
  for (const FileDump& d : w->dumps) {
    SCOPED_TRACE(d.reader);
    // The plain body is not part of the archive; attachments that are not shown are left out.
    EXPECT_EQ(d.mail.structure, "multipart/related(text/html,image/png,image/gif)");
    ASSERT_EQ(d.mail.parts.size(), 3u);
    const PartDump& html = d.mail.parts[0];
    EXPECT_EQ(html.charset, "iso-8859-1");
    ASSERT_TRUE(html.text);
    EXPECT_NE(html.text->find("<p>Grüße</p>"), std::string::npos);

    const PartDump& logoPart = d.mail.parts[1];
    EXPECT_EQ(logoPart.contentId, "<logo@example.com>");
    EXPECT_EQ(logoPart.contentLocation, "cid:logo@example.com");
    EXPECT_EQ(logoPart.sha256, sha256Hex(logo.data(), logo.size()));
    const PartDump& chartPart = d.mail.parts[2];
    EXPECT_EQ(chartPart.contentId, "<chart@example.com>");
    EXPECT_EQ(chartPart.contentLocation, "http://intranet.example.com/chart.gif");
    EXPECT_EQ(chartPart.sha256, sha256Hex(chart.data(), chart.size()));
    EXPECT_EQ(d.mail.headers.at("subject"), "Preview");
  }
}

TEST(MhtmlWriter, PlainTextIsShownAsEscapedHtml) {
  Message m = baseMessage("plain");
  m.props.set(PR_BODY, std::string("if a < b && c > d then \"quote\"\r\nsecond line\r\n"));
  auto w = writeArchive(m);
  for (const FileDump& d : w->dumps) {
    SCOPED_TRACE(d.reader);
    EXPECT_EQ(d.mail.structure, "multipart/related(text/html)");
    ASSERT_TRUE(d.mail.parts[0].text);
    const std::string html = lf(*d.mail.parts[0].text);
    EXPECT_NE(html.find("if a &lt; b &amp;&amp; c &gt; d then &quot;quote&quot;\nsecond line"), std::string::npos)
        << html;
    EXPECT_NE(html.find("<pre"), std::string::npos);
    EXPECT_NE(html.find("charset=iso-8859-1"), std::string::npos) << "meta matches the part's charset";
  }
}

TEST(MhtmlWriter, TextThatDoesNotFitTheCharsetIsWrittenAsUtf8AndDeclaredSo) {
  Message m = baseMessage("Кириллица");
  setHtml(m,
          "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></head>"
          "<body><p>Съешь же ещё этих мягких французских булок</p></body></html>",
          1251);
  auto w = writeArchive(m);
  for (const FileDump& d : w->dumps) {
    SCOPED_TRACE(d.reader);
    const PartDump& html = d.mail.parts.at(0);
    EXPECT_EQ(html.charset, "utf-8");
    ASSERT_TRUE(html.text);
    EXPECT_NE(html.text->find("Съешь же ещё"), std::string::npos);
    // A web engine follows the document's own meta charset over the part's header: it must agree.
    EXPECT_NE(html.text->find("charset=utf-8\""), std::string::npos);
    EXPECT_EQ(html.text->find("iso-8859-1"), std::string::npos);
    EXPECT_EQ(d.mail.headers.at("subject"), "Кириллица");
  }
}

TEST(MhtmlWriter, EmptyMessageStillGivesADocument) {
  Message m;
  auto w = writeArchive(m, "utf-8");
  for (const FileDump& d : w->dumps) {
    SCOPED_TRACE(d.reader);
    EXPECT_EQ(d.mail.structure, "multipart/related(text/html)");
    ASSERT_TRUE(d.mail.parts.at(0).text);
    EXPECT_NE(d.mail.parts[0].text->find("<body>"), std::string::npos);
  }
}

}  // namespace
