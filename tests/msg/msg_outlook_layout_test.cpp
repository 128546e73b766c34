// Files written by Outlook are the reference for the layout: a message like one of theirs gets
// the same storages, the same stream headers and the properties in the same places.
#include <gtest/gtest.h>

#include <set>

#include "mapistore/msg/msg_writer.h"
#include "msg_readers.h"
#include "support/test_paths.h"

using namespace msgtest;
namespace t = mapistore::tags;

namespace {

std::set<std::string> rootStorages(const QJsonObject& probe) {
  std::set<std::string> out;
  for (const auto& e : probe["entries"].toArray()) {
    QJsonObject o = e.toObject();
    std::string path = str(o["path"]);
    if (str(o["type"]) == "storage" && path.find('/') == std::string::npos) out.insert(path);
  }
  return out;
}

// Every property of `ids` that Outlook wrote on an object is on ours too, with the same type.
void expectSameProperties(const QJsonObject& outlook, const QJsonObject& ours, std::initializer_list<uint16_t> ids,
                          const std::string& where) {
  const QJsonObject theirs = outlook["props"].toObject();
  const QJsonObject mine = ours["props"].toObject();
  for (uint16_t id : ids) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04X", id);
    for (auto it = theirs.begin(); it != theirs.end(); ++it) {
      if (it.key().startsWith(QLatin1String(prefix))) {
        EXPECT_TRUE(mine.contains(it.key())) << where << " lacks " << it.key().toStdString();
      }
    }
  }
}

fs::path writeTemp(const Message& m, const std::string& name) {
  fs::path dir = testpaths::makeTempDir("msg-layout");
  fs::path out = dir / name;
  writeMsgFile(m, out.string());
  return out;
}

TEST(MsgOutlookLayout, AttachmentAndInlineImage) {
  REQUIRE_FIXTURES();
  QJsonObject outlook = probeMsg(testpaths::fixture("msg/hiraoka-attach-and-inline.msg"));

  Message m = baseMessage("Attach and inline");
  m.props.set(t::PR_BODY, std::string("Hello"));
  m.props.set(t::PR_HTML, bytesOf("<html><body>Hello <img src=\"cid:image001.png@01D78380.EF6DC500\"></body></html>"));
  m.attachments.push_back(bytesAttachment("Attach.txt", bytesOf("attached"), "text/plain"));
  m.attachments.push_back(
      bytesAttachment("image001.png", noise(809, 3), "image/png", "image001.png@01D78380.EF6DC500"));
  fs::path file = writeTemp(m, "like-outlook.msg");
  QJsonObject ours = probeMsg(file);

  EXPECT_TRUE(ours["problems"].toArray().isEmpty());
  EXPECT_EQ(str(ours["clsid"]), str(outlook["clsid"]));
  EXPECT_EQ(rootStorages(ours), rootStorages(outlook));
  QJsonObject om = outlook["message"].toObject(), mm = ours["message"].toObject();
  EXPECT_EQ(str(mm["header"]), str(om["header"]));  // same counts, same next ids
  expectSameProperties(om, mm,
                       {0x001A, 0x0037, 0x003D, 0x0070, 0x0E02, 0x0E03, 0x0E04, 0x0E07, 0x0E1B, 0x0E1D, 0x1000,
                        0x3007, 0x3008, 0x340D, 0x3FDE},
                       "message");

  QJsonObject orc = om["recipients"].toArray()[0].toObject(), mrc = mm["recipients"].toArray()[0].toObject();
  EXPECT_EQ(str(mrc["header"]), str(orc["header"]));
  expectSameProperties(orc, mrc, {0x0C15, 0x0FFF, 0x3000, 0x3001, 0x3002, 0x3003, 0x300B}, "recipient");

  for (int i = 0; i < 2; ++i) {
    QJsonObject oa = om["attachments"].toArray()[i].toObject(), ma = mm["attachments"].toArray()[i].toObject();
    std::string where = "attachment " + std::to_string(i);
    EXPECT_EQ(str(ma["header"]), str(oa["header"])) << where;
    expectSameProperties(oa, ma,
                         {0x0E21, 0x0FFE, 0x3001, 0x3701, 0x3703, 0x3704, 0x3705, 0x3707, 0x370B, 0x370E, 0x3712,
                          0x3714, 0x7FFE},
                         where);
    for (PropTag tag : {t::PR_OBJECT_TYPE, t::PR_ATTACH_METHOD, t::PR_RENDERING_POSITION, t::PR_ATTACH_NUM})
      EXPECT_EQ(propOf(ma, tag)["value"].toInt(), propOf(oa, tag)["value"].toInt()) << where << " " << hexTag(tag);
  }
  // The inline image is hidden and marked as referenced by the HTML, as Outlook marks it.
  QJsonObject oimg = om["attachments"].toArray()[1].toObject(), mimg = mm["attachments"].toArray()[1].toObject();
  EXPECT_EQ(propOf(mimg, t::PR_ATTACHMENT_HIDDEN)["value"], propOf(oimg, t::PR_ATTACHMENT_HIDDEN)["value"]);
  EXPECT_EQ(propOf(mimg, t::PR_ATTACH_FLAGS)["value"], propOf(oimg, t::PR_ATTACH_FLAGS)["value"]);
  fs::remove_all(file.parent_path());
}

TEST(MsgOutlookLayout, EmbeddedMessage) {
  REQUIRE_FIXTURES();
  QJsonObject outlook = probeMsg(testpaths::fixture("msg/hiraoka-attached-eml.msg"));

  auto inner = std::make_shared<Message>(baseMessage("Attach sample"));
  inner->props.set(t::PR_BODY, std::string("inner"));
  inner->recipients.clear();
  Message m = baseMessage("Attach sample.eml");
  Attachment a;
  a.embedded = inner;
  m.attachments.push_back(a);
  fs::path file = writeTemp(m, "embedded-like-outlook.msg");
  QJsonObject ours = probeMsg(file);

  EXPECT_EQ(rootStorages(ours), rootStorages(outlook));
  QJsonObject oa = outlook["message"].toObject()["attachments"].toArray()[0].toObject();
  QJsonObject ma = ours["message"].toObject()["attachments"].toArray()[0].toObject();
  for (QJsonObject* a : {&oa, &ma}) {
    EXPECT_EQ(propOf(*a, t::PR_ATTACH_METHOD)["value"].toInt(), 5);
    EXPECT_EQ(propOf(*a, t::PR_ATTACH_DATA_OBJ)["size"].toInteger(), 0xFFFFFFFFll);
    ASSERT_TRUE(a->contains("embedded"));
  }
  QJsonObject oe = oa["embedded"].toObject(), me = ma["embedded"].toObject();
  EXPECT_EQ(str(me["header"]), str(oe["header"]));  // 24 bytes; no recipients, no attachments
  EXPECT_EQ(me.contains("clsid"), oe.contains("clsid"));
  expectSameProperties(oe, me, {0x001A, 0x0037, 0x0E04, 0x0E07, 0x1000, 0x340D}, "embedded message");
  EXPECT_TRUE(ours["problems"].toArray().isEmpty());
  EXPECT_TRUE(outlook["problems"].toArray().isEmpty());
  fs::remove_all(file.parent_path());
}

}  // namespace
