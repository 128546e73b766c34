// What the writer adds when the caller leaves it out, and what it keeps when the caller gave it.
#include <gtest/gtest.h>

#include "mapistore/msg/msg_writer.h"
#include "msg_readers.h"
#include "support/test_paths.h"

using namespace msgtest;
namespace t = mapistore::tags;

namespace {

class MsgFill : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testpaths::makeTempDir("msg-fill"); }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  QJsonObject writeAndProbe(const Message& m) {
    fs::path out = dir_ / ("m" + std::to_string(++n_) + ".msg");
    writeMsgFile(m, out.string());
    QJsonObject probe = probeMsg(out);
    EXPECT_TRUE(probe["problems"].toArray().isEmpty());
    return probe;
  }
  fs::path dir_;
  int n_ = 0;
};

std::string text(const QJsonObject& o, PropTag tag) { return str(propOf(o, tag)["value"]); }
int integer(const QJsonObject& o, PropTag tag) { return propOf(o, tag)["value"].toInt(); }

TEST_F(MsgFill, SparseMessageGetsWhatReadersExpect) {
  Message m;
  m.props.set(t::PR_SUBJECT, std::string("RE: Status"));
  m.props.set(t::PR_SENDER_NAME, std::string("Alice"));
  m.props.set(t::PR_SENDER_EMAIL_ADDRESS, std::string("alice@example.com"));
  m.props.set(t::PR_MESSAGE_DELIVERY_TIME, fileTime(2022, 5, 6, 7, 8));
  auto bare = [](const std::string& name, const std::string& address, std::optional<int32_t> type) {
    Recipient r;
    if (!name.empty()) r.props.set(t::PR_DISPLAY_NAME, name);
    r.props.set(t::PR_EMAIL_ADDRESS, address);
    if (type) r.props.set(t::PR_RECIPIENT_TYPE, *type);
    return r;
  };
  m.recipients = {bare("Ann", "ann@example.com", 1), bare("", "nameless@example.com", std::nullopt),
                  bare("Cid", "cid@example.com", 2), bare("Dan", "dan@example.com", 3),
                  bare("Eve", "eve@example.com", 0x10000001)};  // MAPI_P1 flag on a To row
  Attachment a;
  a.data = bytesOf("hello");
  a.props.set(t::PR_ATTACH_LONG_FILENAME, std::string("Hello World.TXT"));
  m.attachments.push_back(a);

  QJsonObject probe = writeAndProbe(m);
  QJsonObject msg = probe["message"].toObject();
  EXPECT_EQ(text(msg, t::PR_MESSAGE_CLASS), "IPM.Note");
  EXPECT_EQ(integer(msg, t::PR_MESSAGE_FLAGS), 0x11);  // read, has attachments; not unsent
  EXPECT_TRUE(propOf(msg, t::PR_HASATTACH)["value"].toBool());
  EXPECT_EQ(integer(msg, t::PR_STORE_SUPPORT_MASK), 0x00040000);
  EXPECT_EQ(text(msg, t::PR_DISPLAY_TO), "Ann; nameless@example.com; Eve");
  EXPECT_EQ(text(msg, t::PR_DISPLAY_CC), "Cid");
  EXPECT_EQ(text(msg, t::PR_DISPLAY_BCC), "Dan");
  EXPECT_EQ(text(msg, t::PR_SUBJECT_PREFIX), "RE: ");
  EXPECT_EQ(text(msg, t::PR_NORMALIZED_SUBJECT), "Status");
  EXPECT_EQ(text(msg, t::PR_CONVERSATION_TOPIC), "Status");
  EXPECT_EQ(text(msg, t::PR_SENT_REPRESENTING_NAME), "Alice");
  EXPECT_EQ(text(msg, t::PR_SENT_REPRESENTING_EMAIL_ADDRESS), "alice@example.com");
  EXPECT_EQ(text(msg, t::PR_SENDER_ADDRTYPE), "SMTP");
  EXPECT_EQ(str(propOf(msg, t::PR_CREATION_TIME)["value"]), std::to_string(fileTime(2022, 5, 6, 7, 8).ticks));
  EXPECT_FALSE(hasProp(msg, t::PR_INTERNET_CPID));  // code pages only as given

  QJsonObject nameless = probe["message"].toObject()["recipients"].toArray()[1].toObject();
  EXPECT_EQ(text(nameless, t::PR_DISPLAY_NAME), "nameless@example.com");
  EXPECT_EQ(integer(nameless, t::PR_RECIPIENT_TYPE), 1);
  EXPECT_EQ(text(nameless, t::PR_ADDRTYPE), "SMTP");
  EXPECT_EQ(text(nameless, t::PR_SMTP_ADDRESS), "nameless@example.com");
  EXPECT_EQ(integer(nameless, t::PR_DISPLAY_TYPE), 0);
  // A one-off entry id: flags, the one-off provider, version, Unicode flag, then the strings.
  std::string entryId = str(propOf(nameless, t::PR_ENTRYID)["value"].toObject()["hex"]);
  EXPECT_EQ(entryId.substr(0, 48), "00000000812b1fa4bea310199d6e00dd010f540200000180");
  EXPECT_EQ(str(propOf(nameless, t::PR_SEARCH_KEY)["value"].toObject()["hex"]),
            QByteArray("SMTP:NAMELESS@EXAMPLE.COM\0", 26).toHex().toStdString());

  QJsonObject att = probe["message"].toObject()["attachments"].toArray()[0].toObject();
  EXPECT_EQ(text(att, t::PR_DISPLAY_NAME), "Hello World.TXT");
  EXPECT_EQ(text(att, t::PR_ATTACH_FILENAME), "Hello World.TXT");
  EXPECT_EQ(text(att, t::PR_ATTACH_EXTENSION), ".TXT");
  EXPECT_EQ(integer(att, t::PR_ATTACH_SIZE), 5);
}

TEST_F(MsgFill, CallerValuesWin) {
  Message m;
  m.props.set(t::PR_MESSAGE_CLASS, std::string("IPM.Note.Custom"));
  m.props.set(t::PR_SUBJECT, std::string("AW: Hallo"));
  m.props.set(t::PR_SUBJECT_PREFIX, std::string("AW: "));
  m.props.set(t::PR_MESSAGE_FLAGS, int32_t(0));  // unread
  m.props.set(t::PR_DISPLAY_TO, std::string("Custom list"));
  m.props.set(t::PR_STORE_SUPPORT_MASK, int32_t(0x1));
  m.props.set(t::PR_INTERNET_CPID, int32_t(65001));
  m.props.set(t::PR_MESSAGE_CODEPAGE, int32_t(1252));
  m.props.set(t::PR_SENT_REPRESENTING_NAME, std::string("On behalf"));
  m.props.set(t::PR_SENDER_NAME, std::string("Assistant"));
  m.recipients.push_back(recipient("Bob", "bob@example.com", 1));
  Attachment odd;  // an OLE-object method with plain bytes: written as an attachment by value
  odd.data = bytesOf("bytes");
  odd.props.set(t::PR_ATTACH_METHOD, int32_t(6));
  odd.props.set(t::PR_ATTACH_FILENAME, std::string("SHORT~1.DOC"));
  m.attachments.push_back(odd);

  QJsonObject msg = writeAndProbe(m)["message"].toObject();
  EXPECT_EQ(text(msg, t::PR_MESSAGE_CLASS), "IPM.Note.Custom");
  EXPECT_EQ(text(msg, t::PR_NORMALIZED_SUBJECT), "Hallo");
  EXPECT_EQ(integer(msg, t::PR_MESSAGE_FLAGS), 0);
  EXPECT_EQ(text(msg, t::PR_DISPLAY_TO), "Custom list");
  EXPECT_EQ(integer(msg, t::PR_STORE_SUPPORT_MASK), 0x00040001);
  EXPECT_EQ(integer(msg, t::PR_INTERNET_CPID), 65001);
  EXPECT_EQ(integer(msg, t::PR_MESSAGE_CODEPAGE), 1252);
  EXPECT_EQ(text(msg, t::PR_SENT_REPRESENTING_NAME), "On behalf");
  EXPECT_EQ(text(msg, t::PR_SENDER_NAME), "Assistant");
  QJsonObject att = msg["attachments"].toArray()[0].toObject();
  EXPECT_EQ(integer(att, t::PR_ATTACH_METHOD), 1);
  EXPECT_EQ(text(att, t::PR_ATTACH_FILENAME), "SHORT~1.DOC");
  EXPECT_EQ(text(att, t::PR_ATTACH_LONG_FILENAME), "SHORT~1.DOC");
}

TEST_F(MsgFill, SubjectPrefixes) {
  struct Row {
    std::string subject, prefix, normalized;
  };
  const Row rows[] = {
      {"RE: x", "RE: ", "x"},        {"Fwd: x", "Fwd: ", "x"},   {"回复: 你好", "回复: ", "你好"},
      {"Ticket: 12", "", "Ticket: 12"}, {"12: x", "", "12: x"},  {"Re:x", "", "Re:x"},
      {": x", "", ": x"},            {"[ext]: x", "", "[ext]: x"}, {"", "", ""},
  };
  for (const Row& row : rows) {
    Message m;
    m.props.set(t::PR_SUBJECT, row.subject);
    QJsonObject msg = writeAndProbe(m)["message"].toObject();
    EXPECT_EQ(text(msg, t::PR_SUBJECT_PREFIX), row.prefix) << row.subject;
    EXPECT_EQ(text(msg, t::PR_NORMALIZED_SUBJECT), row.normalized) << row.subject;
  }
}

TEST_F(MsgFill, MalformedUtf8BecomesReplacementCharacters) {
  Message m;
  m.props.set(t::PR_SUBJECT, std::string("ok \xC3 cut \xE2\x82 and \xFF end \xED\xA0\x80 surrogate"));
  m.props.set(t::PR_BODY, std::string("truncated at the end \xF0\x9F\x98"));
  QJsonObject msg = writeAndProbe(m)["message"].toObject();
  EXPECT_EQ(text(msg, t::PR_SUBJECT), "ok \uFFFD cut \uFFFD\uFFFD and \uFFFD end \uFFFD\uFFFD\uFFFD surrogate");
  EXPECT_EQ(text(msg, t::PR_BODY), "truncated at the end \uFFFD\uFFFD\uFFFD");
}

TEST_F(MsgFill, UnmappedHighIdsAndObjectsAreLeftOut) {
  // An id of 0x8000 and up means nothing without its name, and an object property has no value.
  Message m;
  m.props.set(t::PR_SUBJECT, std::string("x"));
  m.props.set(makeTag(0x8005, PT_LONG), int32_t(5));
  m.props.set(makeTag(0x3701, PT_OBJECT), int32_t(0));
  QJsonObject probe = writeAndProbe(m);
  EXPECT_TRUE(probe["message"].toObject()["named"].toArray().isEmpty());
  EXPECT_FALSE(hasProp(probe["message"].toObject(), makeTag(0x3701, PT_OBJECT)));
  EXPECT_TRUE(probe["named_map"].toObject().isEmpty());
}

}  // namespace
