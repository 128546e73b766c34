// Messages of every shape are written as .msg files and read back by independent readers:
// olefile (through msg_probe.py) for the compound file, its storages, streams and properties,
// and msgconvert for the mail a reader makes of it.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <fstream>
#include <functional>
#include <iterator>

#include "mapistore/msg/msg_writer.h"
#include "msg_readers.h"
#include "support/test_paths.h"

using namespace msgtest;
namespace t = mapistore::tags;

namespace {

struct MsgCase {
  std::string name;
  std::function<Message(const fs::path& dir)> build;
  // Extra checks on what the readers saw (probe of the .msg file, msgconvert's mail).
  std::function<void(const Message&, const QJsonObject& probe, const QJsonObject& mail)> check;
};

void PrintTo(const MsgCase& c, std::ostream* os) { *os << c.name; }

const std::string kHtml =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>"
    "<body><p>Hello <b>world</b></p></body></html>";

Message plainOnly(const fs::path&) {
  Message m = baseMessage("Plain text only");
  m.props.set(t::PR_BODY, std::string("First line\r\nSecond line\r\n"));
  return m;
}

Message htmlOnly(const fs::path&) {
  Message m = baseMessage("HTML only");
  m.props.set(t::PR_HTML, bytesOf(kHtml));
  return m;
}

Message plainAndHtml(const fs::path&) {
  Message m = baseMessage("Both bodies");
  m.props.set(t::PR_BODY, std::string("Hello world"));
  m.props.set(t::PR_HTML, bytesOf(kHtml));
  return m;
}

Message inlineImages(const fs::path& dir) {
  Message m = baseMessage("Inline images");
  m.props.set(t::PR_BODY, std::string("Two pictures"));
  m.props.set(t::PR_HTML, bytesOf("<html><body><img src=\"cid:logo.png@01D7\"><p>and</p>"
                                  "<img src=\"cid:photo@example.com\"></body></html>"));
  m.attachments.push_back(fileAttachment(dir, "logo.png", noise(2000, 1), "image/png", "logo.png@01D7"));
  m.attachments.push_back(bytesAttachment("photo.jpg", noise(9000, 2), "image/jpeg", "photo@example.com"));
  m.attachments.push_back(bytesAttachment("notes.txt", bytesOf("not inline"), "text/plain"));
  return m;
}

void checkInlineImages(const Message&, const QJsonObject& probe, const QJsonObject&) {
  const QJsonArray atts = probe["message"].toObject()["attachments"].toArray();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(propOf(atts[i].toObject(), t::PR_ATTACHMENT_HIDDEN)["value"].toBool()) << i;
    EXPECT_EQ(propOf(atts[i].toObject(), t::PR_ATTACH_FLAGS)["value"].toInt(), 4) << i;
  }
  EXPECT_FALSE(propOf(atts[2].toObject(), t::PR_ATTACHMENT_HIDDEN)["value"].toBool());
  EXPECT_EQ(propOf(atts[2].toObject(), t::PR_ATTACH_FLAGS)["value"].toInt(), 0);
}

Message fiveAttachments(const fs::path& dir) {
  Message m = baseMessage("Five attachments");
  m.props.set(t::PR_BODY, std::string("See the files."));
  m.attachments.push_back(fileAttachment(dir, "report.pdf", noise(150000, 3), "application/pdf"));
  m.attachments.push_back(bytesAttachment("readme.txt", bytesOf("plain text file\n"), "text/plain"));
  m.attachments.push_back(fileAttachment(dir, "archive.zip", noise(1200000, 4), "application/zip"));
  m.attachments.push_back(bytesAttachment("empty.dat", {}, "application/octet-stream"));
  m.attachments.push_back(fileAttachment(dir, "sheet.xlsx", noise(4095, 5),
                                         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
  return m;
}

void checkFiveAttachments(const Message&, const QJsonObject& probe, const QJsonObject&) {
  const QJsonArray atts = probe["message"].toObject()["attachments"].toArray();
  EXPECT_EQ(str(propOf(atts[0].toObject(), t::PR_ATTACH_EXTENSION)["value"]), ".pdf");
  EXPECT_EQ(str(propOf(atts[2].toObject(), t::PR_ATTACH_FILENAME)["value"]), "archive.zip");
  EXPECT_TRUE(propOf(probe["message"].toObject(), t::PR_HASATTACH)["value"].toBool());
  EXPECT_EQ(propOf(probe["message"].toObject(), t::PR_MESSAGE_FLAGS)["value"].toInt(), 0x11);
}

Message withEmbedded(const fs::path& dir) {
  auto inner = std::make_shared<Message>(baseMessage("The forwarded one"));
  inner->props.set(t::PR_BODY, std::string("Inner body text"));
  inner->props.set(t::PR_HTML, bytesOf("<p>Inner <i>html</i></p>"));
  inner->recipients.push_back(recipient("Carol Inner", "carol@example.com", 2));
  inner->attachments.push_back(bytesAttachment("inner.txt", bytesOf("inside the inner message"), "text/plain"));
  inner->props.setNamed({psets::PS_PUBLIC_STRINGS, std::nullopt, "InnerTag", PT_UNICODE}, std::string("deep"));

  auto innermost = std::make_shared<Message>(baseMessage("Two levels down"));
  innermost->props.set(t::PR_BODY, std::string("Deepest body"));
  Attachment nested;
  nested.embedded = innermost;
  inner->attachments.push_back(nested);

  Message m = baseMessage("FW: The forwarded one");
  m.props.set(t::PR_BODY, std::string("Forwarding a message."));
  Attachment a;
  a.embedded = inner;
  m.attachments.push_back(a);
  m.attachments.push_back(fileAttachment(dir, "beside.bin", noise(5000, 6), "application/octet-stream"));
  return m;
}

void checkEmbedded(const Message&, const QJsonObject& probe, const QJsonObject&) {
  // Named properties of embedded messages are mapped at the top level only.
  bool mapped = false;
  for (const auto& e : probe["named_map"].toObject())
    if (str(e.toObject()["name"]) == "InnerTag") mapped = true;
  EXPECT_TRUE(mapped);
  QJsonObject att = probe["message"].toObject()["attachments"].toArray()[0].toObject();
  EXPECT_EQ(str(propOf(att, t::PR_DISPLAY_NAME)["value"]), "The forwarded one");
  EXPECT_EQ(propOf(att, t::PR_ATTACH_DATA_OBJ)["size"].toInteger(), 0xFFFFFFFFll);
}

Message nonAscii(const fs::path& dir) {
  Message m = baseMessage("Отчёт за квартал — 四半期レポート 😀");
  m.props.set(t::PR_SENDER_NAME, std::string("Алиса Петрова"));
  m.props.set(t::PR_BODY, std::string("Здравствуйте!\r\n请查看附件。\r\n絵文字 👍"));
  m.props.set(t::PR_HTML, bytesOf("<html><body><p>Здравствуйте! 请查看附件。👍</p></body></html>"));
  m.recipients = {recipient("Борис Иванов", "boris@example.ru", 1), recipient("王小明", "wang@example.cn", 2)};
  m.attachments.push_back(fileAttachment(dir, "Отчёт.pdf", noise(3000, 7), "application/pdf"));
  m.attachments.push_back(bytesAttachment("資料 2021.txt", bytesOf("データ"), "text/plain"));
  return m;
}

Message manyRecipients(const fs::path&) {
  Message m = baseMessage("Two hundred recipients");
  m.props.set(t::PR_BODY, std::string("To everyone."));
  m.recipients.clear();
  for (int i = 0; i < 200; ++i) {
    int type = i < 120 ? 1 : i < 180 ? 2 : 3;
    m.recipients.push_back(recipient("Person " + std::to_string(i), "person" + std::to_string(i) + "@example.org", type));
  }
  return m;
}

void checkManyRecipients(const Message& m, const QJsonObject& probe, const QJsonObject&) {
  QJsonObject msg = probe["message"].toObject();
  std::string to = str(propOf(msg, t::PR_DISPLAY_TO)["value"]);
  EXPECT_EQ(to.rfind("Person 0; Person 1; ", 0), 0u);
  EXPECT_NE(to.find("; Person 119"), std::string::npos);
  EXPECT_EQ(to.find("Person 120"), std::string::npos);
  EXPECT_EQ(str(propOf(msg, t::PR_DISPLAY_BCC)["value"]).rfind("Person 180; ", 0), 0u);
  size_t storages = 0;
  for (const auto& e : probe["entries"].toArray())
    if (str(e.toObject()["path"]).rfind("__recip_version1.0_#", 0) == 0 && str(e.toObject()["type"]) == "storage")
      ++storages;
  EXPECT_EQ(storages, m.recipients.size());
  EXPECT_EQ(str(probe["message"].toObject()["recipients"].toArray()[199].toObject()["storage"]), "__recip_version1.0_#000000C7");
}

Message emptySubject(const fs::path&) {
  Message m = baseMessage("");
  m.props.set(t::PR_BODY, std::string("No subject here."));
  return m;
}

void checkEmptySubject(const Message&, const QJsonObject& probe, const QJsonObject&) {
  QJsonObject subject = propOf(probe["message"].toObject(), t::PR_SUBJECT);
  EXPECT_EQ(subject["size"].toInt(), 2);  // the terminator only
  EXPECT_EQ(str(propOf(probe["message"].toObject(), t::PR_NORMALIZED_SUBJECT)["value"]), "");
}

Message namedProperties(const fs::path&) {
  Message m = baseMessage("Named properties");
  m.props.set(t::PR_BODY, std::string("Categories and custom fields"));
  const Guid custom = Guid::fromString("a1b2c3d4-1111-2222-3333-444455556666");
  m.props.setNamed({psets::PS_PUBLIC_STRINGS, std::nullopt, "Keywords", PT_MV_UNICODE},
                   std::vector<std::string>{"Red", "Важно", "重要"});
  m.props.setNamed({psets::PSETID_Common, 0x8580u, "", PT_UNICODE}, std::string("reminder"));
  m.props.setNamed({psets::PSETID_Common, 0x8503u, "", PT_BOOLEAN}, true);
  m.props.setNamed({psets::PS_INTERNET_HEADERS, std::nullopt, "x-mailer-id", PT_UNICODE}, std::string("mv-1"));
  m.props.setNamed({custom, std::nullopt, "Score", PT_DOUBLE}, 4.25);
  m.props.setNamed({custom, 7u, "", PT_MV_LONG}, std::vector<int32_t>{1, -2, 300000});
  m.props.setNamed({custom, 8u, "", PT_BINARY}, noise(40, 9));
  m.props.setNamed({custom, 9u, "", PT_SYSTIME}, fileTime(2020, 1, 2, 3, 4));
  m.props.setNamed({custom, 10u, "", PT_UNSPECIFIED}, int64_t(-5000000000));
  m.recipients[0].props.setNamed({custom, std::nullopt, "RecipientNote", PT_UNICODE}, std::string("on the recipient"));
  Attachment a = bytesAttachment("a.txt", bytesOf("x"), "text/plain");
  a.props.setNamed({custom, std::nullopt, "Score", PT_DOUBLE}, 1.5);  // same name, other object
  m.attachments.push_back(a);
  return m;
}

void checkNamedProperties(const Message&, const QJsonObject& probe, const QJsonObject&) {
  // One id per name, in the order the names were met; a name used twice keeps its id.
  QJsonObject map = probe["named_map"].toObject();
  EXPECT_EQ(map.size(), 10);
  EXPECT_EQ(str(map["8000"].toObject()["name"]), "Keywords");
  EXPECT_EQ(map["8001"].toObject()["lid"].toInt(), 0x8580);
  EXPECT_EQ(str(map["8009"].toObject()["name"]), "RecipientNote");
  int scoreIds = 0;
  for (const auto& e : map)
    if (str(e.toObject()["name"]) == "Score") ++scoreIds;
  EXPECT_EQ(scoreIds, 1);
  // The file lists no ANSI strings anywhere: the probe reports any.
  EXPECT_TRUE(probe["problems"].toArray().isEmpty());
}

Message propertyTypes(const fs::path&) {
  Message m = baseMessage("Property types");
  m.props.set(makeTag(0x6600, PT_SHORT), int16_t(-12));
  m.props.set(makeTag(0x6601, PT_LONG), int32_t(123456789));
  m.props.set(makeTag(0x6602, PT_DOUBLE), 3.5);
  m.props.set(makeTag(0x6603, PT_BOOLEAN), false);
  m.props.set(makeTag(0x6604, PT_LONGLONG), int64_t(1) << 40);
  m.props.set(makeTag(0x6605, PT_SYSTIME), fileTime(1999, 12, 31, 23, 59));
  m.props.set(makeTag(0x6606, PT_CLSID), Guid::fromString("12345678-9abc-def0-1122-334455667788"));
  m.props.set(makeTag(0x6607, PT_BINARY), noise(5000, 10));
  m.props.set(makeTag(0x6608, PT_MV_LONG), std::vector<int32_t>{7, 8, 9});
  m.props.set(makeTag(0x6609, PT_MV_UNICODE), std::vector<std::string>{"один", "", "three"});
  m.props.set(makeTag(0x660A, PT_MV_BINARY), std::vector<Binary>{noise(3, 11), {}, noise(70, 12)});
  m.props.set(makeTag(0x660B, PT_STRING8), std::string("given as 8-bit"));
  m.props.set(makeTag(0x660C, PT_MV_STRING8), std::vector<std::string>{"x", "y"});
  m.props.set(makeTag(0x660D, PT_UNSPECIFIED), std::string("type from the value"));
  return m;
}

// Large enough that the file's FAT no longer fits the header's list (a DIFAT chain follows).
Message largeAttachment(const fs::path&) {
  Message m = baseMessage("Large attachment");
  m.props.set(t::PR_BODY, std::string("See the archive"));
  m.attachments.push_back(bytesAttachment("archive.bin", noise(8 * 1024 * 1024, 13), "application/octet-stream"));
  return m;
}

std::vector<MsgCase> cases() {
  return {
      {"PlainBodyOnly", plainOnly, {}},
      {"HtmlOnly", htmlOnly, {}},
      {"PlainAndHtml", plainAndHtml, {}},
      {"InlineImagesKeepContentIds", inlineImages, checkInlineImages},
      {"FiveAttachmentsOfMixedTypes", fiveAttachments, checkFiveAttachments},
      {"EmbeddedMessages", withEmbedded, checkEmbedded},
      {"CyrillicAndCjkText", nonAscii, {}},
      {"TwoHundredRecipients", manyRecipients, checkManyRecipients},
      {"EmptySubject", emptySubject, checkEmptySubject},
      {"NamedProperties", namedProperties, checkNamedProperties},
      {"PropertyTypes", propertyTypes, {}},
      {"LargeAttachmentWithDifat", largeAttachment, {}},
  };
}

class MsgRoundTrip : public ::testing::TestWithParam<MsgCase> {};

TEST_P(MsgRoundTrip, IndependentReadersSeeTheMessage) {
  const MsgCase& c = GetParam();
  fs::path dir = testpaths::makeTempDir("msg-" + c.name);
  Message m = c.build(dir);
  fs::path out = dir / "out.msg";
  writeMsgFile(m, out.string());
  // The file made in memory (for writing later) is the file written.
  {
    const std::string made = msgBytes(m);
    std::ifstream in(out, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(made.size(), written.size());
    EXPECT_TRUE(made == written) << "the MSG file made in memory differs from the one written";
  }

  QJsonObject probe = probeMsg(out);
  EXPECT_EQ(str(probe["clsid"]), "00020D0B-0000-0000-C000-000000000046");
  EXPECT_TRUE(probe["problems"].toArray().isEmpty())
      << QJsonDocument(probe["problems"].toArray()).toJson().toStdString();
  EXPECT_TRUE(probe["message"].toObject()["has_nameid"].toBool());
  expectMessageWritten(m, probe["message"].toObject(), false, c.name);

  QJsonObject mail = convertWithMsgconvert(out);
  expectMailShows(m, mail, c.name);
  if (c.check) c.check(m, probe, mail);

  // Nothing but the sources, the file and msgconvert's mail: no temporary file stays behind.
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("source-", 0) == 0 || name == "out.msg" || name == "out.eml") << name;
  }
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, MsgRoundTrip, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<MsgCase>& info) { return info.param.name; });

}  // namespace
