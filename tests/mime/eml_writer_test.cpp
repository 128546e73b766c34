// The EML writer, checked by reading every file back with Python's email package and with GMime.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "mail_readers.h"
#include "mapistore/mime/mime_writer.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"
#include "mime_test_support.h"
#include "support/test_paths.h"

using namespace mapistore;
using namespace mapistore::tags;
using namespace mailtest;
namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() : path_(testpaths::makeTempDir("mailvert-mime")) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path, const Binary& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct EmlCase {
  std::string name;
  std::function<Message(const fs::path& dir)> build;
  std::string charset;      // MimeOptions::charset
  std::string structure;    // MIME structure the file must have
  std::string textCharset;  // charset label of the text/plain body ("" when there is none)
  std::string htmlCharset;  // charset label of the text/html body ("" when there is none)
};

std::string printName(const ::testing::TestParamInfo<EmlCase>& info) { return info.param.name; }

Message plainOnly(const fs::path&) {
  Message m = baseMessage("Meeting moved");
  m.props.set(PR_BODY, std::string("Hello Bob,\r\nthe meeting moved to 3 pm.\r\n\r\nFrom the roof: a line\r\nAlice\r\n"));
  return m;
}

Message htmlOnly(const fs::path&) {
  Message m = baseMessage("HTML only");
  setHtml(m, "<html><body><p>Hello <b>Bob</b></p></body></html>", 65001);
  return m;
}

Message plainAndHtml(const fs::path&) {
  Message m = baseMessage("Both bodies");
  m.props.set(PR_BODY, std::string("Grüße aus Köln\r\n"));
  setHtml(m, "<html><body><p>Grüße aus <i>Köln</i></p></body></html>", 1252);
  return m;
}

Message latinInIsoMode(const fs::path&) {
  Message m = baseMessage("Café à Zürich");
  m.props.set(PR_BODY, std::string("Grüße, déjà vu, naïve façade.\r\n"));
  setHtml(m, "<html><body><p>Grüße, déjà vu, naïve façade.</p></body></html>", 1252);
  return m;
}

Message inlineImages(const fs::path&) {
  Message m = baseMessage("Quarterly chart");
  m.props.set(PR_BODY, std::string("See the chart below.\r\n"));
  setHtml(m,
          "<html><body><p>See the chart below.</p><img src=\"cid:logo@example.com\">"
          "<img src=\"cid:chart.jpg@01DA1234.5678\"></body></html>",
          65001);
  m.attachments.push_back(attachment("logo.png", noise(3000, 1), "image/png", "logo@example.com"));
  m.attachments.push_back(attachment("chart.jpg", noise(5000, 2), "", "<chart.jpg@01DA1234.5678>"));
  return m;
}

Message inlineImageAndAttachment(const fs::path&) {
  Message m = baseMessage("Invoice");
  setHtml(m, "<html><body><img src=\"cid:logo@example.com\"><p>Invoice attached.</p></body></html>", 65001);
  m.attachments.push_back(attachment("logo.png", noise(800, 3), "image/png", "logo@example.com"));
  // A content id the HTML does not use: an ordinary attachment.
  m.attachments.push_back(attachment("invoice.pdf", noise(20000, 4), "application/pdf", "unused@example.com"));
  return m;
}

Message fiveAttachments(const fs::path& dir) {
  Message m = baseMessage("Five attachments");
  m.props.set(PR_BODY, std::string("Files attached.\r\n"));
  Binary all;
  for (int r = 0; r < 8; ++r)
    for (int b = 0; b < 256; ++b) all.push_back(uint8_t(b));
  m.attachments.push_back(attachment("report.pdf", all, "application/pdf"));
  // Line ends of a text file must survive exactly: LF, CRLF, a lone CR, trailing blanks.
  m.attachments.push_back(attachment("notes.txt", bytesOf("first  \nsecond\r\nthird\rfourth \t\n"), "text/plain"));
  m.attachments.push_back(attachment("Budget 2024.xlsx", noise(12345, 5)));
  Attachment zip = attachment("archive.zip", {}, "application/zip");
  zip.dataFile = (dir / "archive.zip.bin").string();
  writeFile(zip.dataFile, noise(5 * 1024 * 1024 + 17, 6));  // larger than what is read into memory
  m.attachments.push_back(zip);
  Attachment photo = attachment("photo.jpg", {}, "image/jpeg");
  photo.dataFile = (dir / "photo.bin").string();
  writeFile(photo.dataFile, noise(70000, 7));
  m.attachments.push_back(photo);
  return m;
}

Message embeddedMessage(const fs::path&) {
  auto innermost = std::make_shared<Message>(baseMessage("Original request"));
  innermost->props.set(PR_BODY, std::string("Could you send the figures?\r\n"));

  auto inner = std::make_shared<Message>(baseMessage("Fwd: Original request"));
  inner->props.set(PR_SENT_REPRESENTING_NAME, std::string("Carol Example"));
  inner->props.set(PR_SENT_REPRESENTING_EMAIL_ADDRESS, std::string("carol@example.com"));
  inner->props.set(PR_CLIENT_SUBMIT_TIME, utcTime(2023, 12, 31, 23, 59, 58));
  inner->recipients.push_back(recipient(2, "Dave Example", "dave@example.com"));
  setHtml(*inner, "<html><body><p>Forwarding the request.</p></body></html>", 65001);
  inner->attachments.push_back(attachment("figures.csv", bytesOf("a,b\r\n1,2\r\n"), "text/csv"));
  Attachment nested;
  nested.props.set(PR_ATTACH_METHOD, int32_t(5));
  nested.props.set(PR_DISPLAY_NAME, std::string("Original request"));
  nested.embedded = innermost;
  inner->attachments.push_back(nested);

  Message m = baseMessage("Fw: Fwd: Original request");
  m.props.set(PR_BODY, std::string("See the forwarded mail.\r\n"));
  m.attachments.push_back(attachment("agenda.txt", bytesOf("1. figures\r\n"), "text/plain"));
  Attachment embedded;
  embedded.props.set(PR_ATTACH_METHOD, int32_t(5));
  embedded.props.set(PR_DISPLAY_NAME, std::string("Fwd: Original request"));
  embedded.embedded = inner;
  m.attachments.push_back(embedded);
  return m;
}

Message nonAscii(const fs::path&) {
  Message m = baseMessage("Отчёт за март — 三月の報告書");
  m.props.set(PR_SENT_REPRESENTING_NAME, std::string("Иван Петров"));
  m.props.set(PR_SENT_REPRESENTING_EMAIL_ADDRESS, std::string("ivan@example.ru"));
  m.recipients = {recipient(1, "田中 太郎", "tanaka@example.jp"), recipient(2, "Jürgen Müller", "jm@example.de"),
                  recipient(2, "Отдел продаж и маркетинга (московский филиал), руководитель", "sales@example.ru"),
                  recipient(3, "株式会社サンプル 東京本社 営業部 第一営業課 課長補佐", "kacho@example.jp")};
  m.props.set(PR_BODY, std::string("Привет! Отчёт во вложении.\r\n報告書を添付します。\r\n"));
  setHtml(m, "<html><body><p>Привет! Отчёт во вложении.</p><p>報告書を添付します。</p></body></html>", 65001);
  m.attachments.push_back(attachment("Отчёт за март 2024 года (финальная версия).pdf", noise(4000, 8), "application/pdf"));
  m.attachments.push_back(attachment("報告書 2024.docx", noise(4000, 9)));
  m.attachments.push_back(attachment("Grüße.txt", bytesOf("Grüße\r\n"), "text/plain"));
  return m;
}

Message euroSign(const fs::path&) {
  Message m = baseMessage("Price in €");
  m.props.set(PR_BODY, std::string("The price is 100 €.\r\n"));
  setHtml(m, "<html><body><p>The price is 100 €.</p></body></html>", 1252);
  return m;
}

Message cyrillicHtml(const fs::path&) {
  Message m = baseMessage("Cyrillic HTML");
  setHtml(m, "<html><body><p>Съешь же ещё этих мягких французских булок.</p></body></html>", 1251);
  return m;
}

Message chineseHtml(const fs::path&) {
  Message m = baseMessage("中文邮件");
  setHtml(m, "<html><body><p>你好，世界。这是一封测试邮件。</p></body></html>", 936);
  return m;
}

Message twoHundredRecipients(const fs::path&) {
  Message m = baseMessage("200 recipients");
  m.recipients.clear();
  for (int i = 0; i < 200; ++i) {
    int type = i < 120 ? 1 : i < 170 ? 2 : 3;
    char name[64], address[64];
    std::snprintf(name, sizeof name, i % 7 == 0 ? "Получатель %03d" : "Recipient %03d", i);
    std::snprintf(address, sizeof address, "user%03d@example.org", i);
    m.recipients.push_back(recipient(type, name, address));
  }
  m.props.set(PR_BODY, std::string("Hello everyone.\r\n"));
  return m;
}

Message emptySubject(const fs::path&) {
  Message m = baseMessage("");
  m.props.set(PR_BODY, std::string("No subject.\r\n"));
  return m;
}

Message noBody(const fs::path&) { return baseMessage("Nothing inside"); }

Message longLines(const fs::path&) {
  std::string subject;
  for (int i = 0; i < 20; ++i) subject += "Длинная тема письма номер " + std::to_string(i) + " ";
  subject.pop_back();
  Message m = baseMessage(subject);
  m.props.set(PR_BODY, std::string(2500, 'x') + "\r\n" + std::string(1200, 'y') + "\r\n");
  return m;
}

const EmlCase kCases[] = {
    {"PlainOnly", plainOnly, "iso-8859-1", "text/plain", "iso-8859-1", ""},
    {"HtmlOnly", htmlOnly, "utf-8", "text/html", "", "utf-8"},
    {"PlainAndHtml", plainAndHtml, "utf-8", "multipart/alternative(text/plain,text/html)", "utf-8", "utf-8"},
    {"LatinTextStaysLatin1", latinInIsoMode, "iso-8859-1", "multipart/alternative(text/plain,text/html)",
     "iso-8859-1", "iso-8859-1"},
    {"InlineImages", inlineImages, "iso-8859-1",
     "multipart/related(multipart/alternative(text/plain,text/html),image/png,image/jpeg)", "iso-8859-1",
     "iso-8859-1"},
    {"InlineImageAndAttachment", inlineImageAndAttachment, "iso-8859-1",
     "multipart/mixed(multipart/related(text/html,image/png),application/pdf)", "", "iso-8859-1"},
    {"FiveAttachments", fiveAttachments, "iso-8859-1",
     "multipart/mixed(text/plain,application/pdf,text/plain,"
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet,application/zip,image/jpeg)",
     "iso-8859-1", ""},
    {"EmbeddedMessage", embeddedMessage, "iso-8859-1", "multipart/mixed(text/plain,text/plain,message/rfc822)",
     "iso-8859-1", ""},
    {"CyrillicAndCjkInLatin1ModeFallBackToUtf8", nonAscii, "iso-8859-1",
     "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf,"
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document,text/plain)",
     "utf-8", "utf-8"},
    {"EuroSignInLatin1ModeFallsBackToUtf8", euroSign, "iso-8859-1", "multipart/alternative(text/plain,text/html)",
     "utf-8", "utf-8"},
    {"Windows1251HtmlTranscoded", cyrillicHtml, "iso-8859-1", "text/html", "", "utf-8"},
    {"GbkHtmlTranscoded", chineseHtml, "utf-8", "text/html", "", "utf-8"},
    {"TwoHundredRecipients", twoHundredRecipients, "iso-8859-1", "text/plain", "iso-8859-1", ""},
    {"EmptySubject", emptySubject, "iso-8859-1", "text/plain", "iso-8859-1", ""},
    {"NoBody", noBody, "iso-8859-1", "text/plain", "iso-8859-1", ""},
    {"LongLinesAndLongSubject", longLines, "iso-8859-1", "text/plain", "iso-8859-1", ""},
};

class EmlRoundTrip : public ::testing::TestWithParam<EmlCase> {};

TEST_P(EmlRoundTrip, BothReadersSeeTheMessage) {
  const EmlCase& c = GetParam();
  TempDir dir;
  Message message = c.build(dir.path());
  const fs::path file = dir.path() / "1.eml";
  MimeOptions options;
  options.charset = c.charset;
  writeEmlFile(message, file.string(), options);

  for (const FileDump& dump : {readWithPython(file), readWithGMime(file)}) {
    SCOPED_TRACE("reader " + dump.reader);
    expectCleanFile(dump);
    EXPECT_EQ(dump.mail.structure, c.structure);
    expectMailMatches(dump.mail, message, c.name);
    const PartDump* plain = bodyPart(dump.mail, "text/plain");
    const PartDump* html = bodyPart(dump.mail, "text/html");
    EXPECT_EQ(plain && plain->charset ? *plain->charset : "", c.textCharset);
    EXPECT_EQ(html && html->charset ? *html->charset : "", c.htmlCharset);
    auto mid = dump.mail.headers.find("message-id");
    EXPECT_TRUE(mid != dump.mail.headers.end() && mid->second.size() > 3) << "Message-ID";
  }
  // Nothing but the file itself is left in the directory (attachment sources aside).
  for (const std::string& name : dir.entries()) EXPECT_TRUE(name == "1.eml" || name.ends_with(".bin")) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EmlRoundTrip, ::testing::ValuesIn(kCases), printName);

// ---- focused behaviour ----

FileDump writeAndRead(const Message& m, const fs::path& file, const std::string& charset = "iso-8859-1") {
  MimeOptions options;
  options.charset = charset;
  writeEmlFile(m, file.string(), options);
  FileDump python = readWithPython(file);
  expectCleanFile(python);
  expectCleanFile(readWithGMime(file));
  return python;
}

TEST(EmlWriter, HtmlMetaCharsetDeclaresTheCharsetWritten) {
  TempDir dir;
  const std::string head = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
                           "</head><body><p>";
  struct Row {
    std::string text, expectedLabel;
  };
  for (const Row& row : {Row{"Grüße", "iso-8859-1"}, Row{"Привет", "utf-8"}}) {
    SCOPED_TRACE(row.text);
    Message m = baseMessage("meta");
    setHtml(m, head + row.text + "</p></body></html>", 65001);
    FileDump dump = writeAndRead(m, dir.path() / "meta.eml");
    const PartDump* html = bodyPart(dump.mail, "text/html");
    ASSERT_TRUE(html && html->text);
    EXPECT_EQ(html->charset, row.expectedLabel);
    EXPECT_NE(html->text->find("content=\"text/html; charset=" + row.expectedLabel + "\""), std::string::npos)
        << *html->text;
    EXPECT_EQ(html->text->find("windows-1252"), std::string::npos);
    EXPECT_NE(html->text->find(row.text), std::string::npos);
  }
}

TEST(EmlWriter, RecipientsComeFromDisplayTextsWhenThereAreNoRows) {
  TempDir dir;
  Message m = baseMessage("display texts");
  m.recipients.clear();
  m.props.set(PR_DISPLAY_TO, std::string("Smith, John <john@example.com>; Jane Doe <jane@example.com>,Иван <ivan@example.ru>"));
  m.props.set(PR_DISPLAY_CC, std::string("Name Only; \"Quoted, Name\" <q@example.com>"));
  m.props.set(PR_DISPLAY_BCC, std::string("hidden@example.com"));
  FileDump dump = writeAndRead(m, dir.path() / "d.eml");
  using A = AddressDump;
  EXPECT_EQ(dump.mail.addresses["to"], (std::vector<A>{{"Smith, John", "john@example.com"},
                                                        {"Jane Doe", "jane@example.com"},
                                                        {"Иван", "ivan@example.ru"}}));
  EXPECT_EQ(dump.mail.addresses["cc"], (std::vector<A>{{"Name Only", std::nullopt}, {"Quoted, Name", "q@example.com"}}));
  EXPECT_EQ(dump.mail.addresses["bcc"], (std::vector<A>{{"", "hidden@example.com"}}));
}

TEST(EmlWriter, SenderWithoutSmtpAddressKeepsItsNameAndOnBehalfGetsSender) {
  TempDir dir;
  using A = AddressDump;
  {
    // An Exchange-internal author: only an X.500 address. The name stays, as an empty group.
    Message m = baseMessage("exchange");
    m.props.set(PR_SENT_REPRESENTING_NAME, std::string("Boss Person"));
    m.props.set(PR_SENT_REPRESENTING_ADDRTYPE, std::string("EX"));
    m.props.set(PR_SENT_REPRESENTING_EMAIL_ADDRESS, std::string("/O=ORG/OU=EXCHANGE/CN=RECIPIENTS/CN=BOSS"));
    Recipient ex;
    ex.props.set(PR_RECIPIENT_TYPE, int32_t(1));
    ex.props.set(PR_DISPLAY_NAME, std::string("Team Member"));
    ex.props.set(PR_ADDRTYPE, std::string("EX"));
    ex.props.set(PR_EMAIL_ADDRESS, std::string("/O=ORG/OU=EXCHANGE/CN=RECIPIENTS/CN=MEMBER"));
    ex.props.set(PR_SMTP_ADDRESS, std::string("member@example.com"));
    m.recipients = {ex};
    FileDump dump = writeAndRead(m, dir.path() / "ex.eml");
    EXPECT_EQ(dump.mail.addresses["from"], (std::vector<A>{{"Boss Person", std::nullopt}}));
    EXPECT_EQ(dump.mail.addresses["to"], (std::vector<A>{{"Team Member", "member@example.com"}}));
    EXPECT_EQ(dump.mail.addresses.count("sender"), 0u);
  }
  {
    // Sent by an assistant on behalf of the author.
    Message m = baseMessage("on behalf");
    m.props.set(PR_SENDER_NAME, std::string("Assistant"));
    m.props.set(PR_SENDER_EMAIL_ADDRESS, std::string("/O=ORG/CN=ASSISTANT"));
    m.props.set(PR_SENDER_SMTP_ADDRESS, std::string("assistant@example.com"));
    FileDump dump = writeAndRead(m, dir.path() / "behalf.eml");
    EXPECT_EQ(dump.mail.addresses["from"], (std::vector<A>{{"Alice Example", "alice@example.com"}}));
    EXPECT_EQ(dump.mail.addresses["sender"], (std::vector<A>{{"Assistant", "assistant@example.com"}}));
  }
  {
    // Only the sender is known.
    Message m = baseMessage("sender only");
    m.props.remove(PR_SENT_REPRESENTING_NAME);
    m.props.remove(PR_SENT_REPRESENTING_EMAIL_ADDRESS);
    m.props.set(PR_SENDER_NAME, std::string("Solo Sender"));
    m.props.set(PR_SENDER_EMAIL_ADDRESS, std::string("solo@example.com"));
    FileDump dump = writeAndRead(m, dir.path() / "sender.eml");
    EXPECT_EQ(dump.mail.addresses["from"], (std::vector<A>{{"Solo Sender", "solo@example.com"}}));
  }
}

TEST(EmlWriter, MessageIdIsKeptOrDerivedFromTheMessage) {
  TempDir dir;
  Message given = baseMessage("id");
  given.props.set(PR_INTERNET_MESSAGE_ID, std::string("<CAB123.456@mail.example.com>"));
  given.props.set(PR_IN_REPLY_TO_ID, std::string("<parent@example.com>"));
  given.props.set(PR_INTERNET_REFERENCES, std::string("<root@example.com> <parent@example.com>"));
  FileDump dump = writeAndRead(given, dir.path() / "given.eml");
  EXPECT_EQ(dump.mail.headers["message-id"], "<CAB123.456@mail.example.com>");
  EXPECT_EQ(dump.mail.headers["in-reply-to"], "<parent@example.com>");
  EXPECT_EQ(dump.mail.headers["references"], "<root@example.com> <parent@example.com>");

  Message a = baseMessage("no id");
  a.props.set(PR_BODY, std::string("one"));
  Message b = a;
  b.props.set(PR_BODY, std::string("two"));
  std::string idA1 = writeAndRead(a, dir.path() / "a1.eml").mail.headers["message-id"];
  std::string idA2 = writeAndRead(a, dir.path() / "a2.eml").mail.headers["message-id"];
  std::string idB = writeAndRead(b, dir.path() / "b.eml").mail.headers["message-id"];
  EXPECT_EQ(idA1, idA2) << "the same message gets the same identifier";
  EXPECT_NE(idA1, idB);
  EXPECT_TRUE(idA1.ends_with("@mailvert.invalid>")) << idA1;
}

TEST(EmlWriter, DateFallsBackFromSubmitToDeliveryToCreationTime) {
  TempDir dir;
  const FileTime submit = utcTime(2024, 3, 5, 10, 20, 30), delivery = utcTime(2024, 3, 6, 1, 2, 3),
                 creation = utcTime(1999, 12, 31, 23, 0, 0);
  Message m = baseMessage("dates");
  m.props.set(PR_MESSAGE_DELIVERY_TIME, delivery);
  m.props.set(PR_CREATION_TIME, creation);
  EXPECT_EQ(writeAndRead(m, dir.path() / "1.eml").mail.headers["date"], isoUtc(submit));
  m.props.remove(PR_CLIENT_SUBMIT_TIME);
  EXPECT_EQ(writeAndRead(m, dir.path() / "2.eml").mail.headers["date"], isoUtc(delivery));
  m.props.remove(PR_MESSAGE_DELIVERY_TIME);
  EXPECT_EQ(writeAndRead(m, dir.path() / "3.eml").mail.headers["date"], isoUtc(creation));
  m.props.remove(PR_CREATION_TIME);
  EXPECT_EQ(writeAndRead(m, dir.path() / "4.eml").mail.headers.count("date"), 0u);
}

TEST(EmlWriter, SubjectFromPrefixAndNormalizedSubjectWhenThereIsNoSubject) {
  TempDir dir;
  Message m = baseMessage("");
  m.props.remove(PR_SUBJECT);
  m.props.set(PR_SUBJECT_PREFIX, std::string("AW: "));
  m.props.set(PR_NORMALIZED_SUBJECT, std::string("Grüße"));
  EXPECT_EQ(writeAndRead(m, dir.path() / "s.eml").mail.headers["subject"], "AW: Grüße");
}

TEST(EmlWriter, ImportanceBecomesImportanceAndXPriority) {
  TempDir dir;
  struct Row {
    int importance;
    const char* header;
    const char* priority;
  };
  for (Row row : {Row{0, "low", "5 (Lowest)"}, Row{1, nullptr, nullptr}, Row{2, "high", "1 (Highest)"}}) {
    Message m = baseMessage("importance");
    m.props.set(PR_IMPORTANCE, int32_t(row.importance));
    FileDump dump = writeAndRead(m, dir.path() / "i.eml");
    EXPECT_EQ(dump.mail.headers.count("importance"), row.header ? 1u : 0u);
    if (row.header) {
      EXPECT_EQ(dump.mail.headers["importance"], row.header);
      EXPECT_EQ(dump.mail.headers["x-priority"], row.priority);
    }
  }
}

TEST(EmlWriter, AttachmentNamesAndTypes) {
  TempDir dir;
  struct Row {
    std::string longName, mimeTag, expectedName, expectedType;
  };
  const Row rows[] = {
      {"..\\..\\Windows\\evil.bat", "", "evil.bat", "application/octet-stream"},
      {"dir/sub/readme.TXT", "", "readme.TXT", "text/plain"},
      {"line\r\nbreak.pdf", "", "linebreak.pdf", "application/pdf"},
      {"scan.jpeg", "IMAGE/JPEG; name=scan.jpeg", "scan.jpeg", "image/jpeg"},
      {"forwarded.eml", "message/rfc822", "forwarded.eml", "application/octet-stream"},
      {"odd.bin", "not a type", "odd.bin", "application/octet-stream"},
      {"a very long file name that goes on and on well beyond the folding width of a header.docx", "",
       "a very long file name that goes on and on well beyond the folding width of a header.docx",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  Message m = baseMessage("names");
  for (const Row& r : rows) m.attachments.push_back(attachment(r.longName, bytesOf(r.expectedName), r.mimeTag));
  Attachment byShortName;
  byShortName.props.set(PR_ATTACH_FILENAME, std::string("SHORT~1.XLS"));
  byShortName.props.set(PR_DISPLAY_NAME, std::string("Display.xls"));
  byShortName.data = bytesOf("x");
  m.attachments.push_back(byShortName);
  MimeOptions options;
  writeEmlFile(m, (dir.path() / "n.eml").string(), options);
  for (const FileDump& dump : {readWithPython(dir.path() / "n.eml"), readWithGMime(dir.path() / "n.eml")}) {
    SCOPED_TRACE(dump.reader);
    expectCleanFile(dump);
    for (const Row& r : rows) {
      const PartDump* part = partNamed(dump.mail, r.expectedName);
      ASSERT_NE(part, nullptr) << r.expectedName;
      EXPECT_EQ(part->type, r.expectedType) << r.expectedName;
      EXPECT_EQ(part->sha256, sha256Hex(r.expectedName.data(), r.expectedName.size()));
    }
    const PartDump* shortName = partNamed(dump.mail, "SHORT~1.XLS");
    ASSERT_NE(shortName, nullptr);
    EXPECT_EQ(shortName->type, "application/vnd.ms-excel");
  }
}

TEST(EmlWriter, FileStructureFollowsOutlooksOwnLayout) {
  // A mail written by Outlook/Exchange with a body, an inline image, attachments and attached mails.
  REQUIRE_FIXTURES();
  fs::path reference = testpaths::fixture("eml/msgreader-attachments-and-inlines.eml");
  if (reference.empty()) GTEST_SKIP() << "reference mail missing";
  FileDump outlook = readWithPython(reference);

  TempDir dir;
  Message m = baseMessage("layout");
  m.props.set(PR_BODY, std::string("Test email\r\n"));
  setHtml(m, "<html><body><p>Test email</p><img src=\"cid:image001.png@01DB7942.3F6E5F10\"></body></html>", 1252);
  m.attachments.push_back(attachment("image001.png", noise(500, 10), "image/png", "image001.png@01DB7942.3F6E5F10"));
  for (int i = 1; i <= 4; ++i)
    m.attachments.push_back(attachment("file" + std::to_string(i) + ".txt", bytesOf("text"), "text/plain"));
  for (int i = 1; i <= 2; ++i) {
    Attachment mail;
    mail.props.set(PR_DISPLAY_NAME, "mail " + std::to_string(i));
    mail.embedded = std::make_shared<Message>(baseMessage("attached " + std::to_string(i)));
    m.attachments.push_back(mail);
  }
  FileDump ours = writeAndRead(m, dir.path() / "layout.eml");
  EXPECT_EQ(ours.mail.structure, outlook.mail.structure);
}

TEST(EmlWriter, EmbeddedMessagesNestedTooDeeplyAreRefused) {
  TempDir dir;
  auto chain = std::make_shared<Message>(baseMessage("bottom"));
  for (int i = 0; i < 140; ++i) {
    auto outer = std::make_shared<Message>(baseMessage("level " + std::to_string(i)));
    Attachment a;
    a.props.set(PR_DISPLAY_NAME, std::string("inner"));
    a.embedded = chain;
    outer->attachments.push_back(a);
    chain = outer;
  }
  const fs::path file = dir.path() / "deep.eml";
  try {
    writeEmlFile(*chain, file.string());
    FAIL() << "no error";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.status(), Status::InvalidArgument);
  }
  EXPECT_TRUE(dir.entries().empty());
}

// ---- an existing file ----

TEST(EmlWriter, ReplacesAnExistingFile) {
  TempDir dir;
  const fs::path file = dir.path() / "1.eml";
  writeFile(file, bytesOf("previous content"));
  Message m = baseMessage("replacement");
  FileDump dump = writeAndRead(m, file);
  EXPECT_EQ(dump.mail.headers["subject"], "replacement");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"1.eml"});
}

}  // namespace
