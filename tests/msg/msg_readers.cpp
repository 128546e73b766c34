#include "msg_readers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <fstream>

#include "support/test_paths.h"

namespace msgtest {

Binary bytesOf(const std::string& s) { return Binary(s.begin(), s.end()); }

Binary noise(size_t size, uint32_t seed) {
  Binary out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return out;
}

FileTime fileTime(int year, int month, int day, int hour, int minute) {
  // Days from 1601-01-01 by the civil-from-days algorithm, then 100 ns ticks.
  int y = year - (month <= 2);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t daysSince1970 = int64_t(era) * 146097 + doe - 719468;
  int64_t seconds = (daysSince1970 + 134774) * 86400 + hour * 3600 + minute * 60;
  return FileTime{uint64_t(seconds) * 10000000ull};
}

Recipient recipient(const std::string& name, const std::string& address, int32_t type) {
  Recipient r;
  r.props.set(tags::PR_RECIPIENT_TYPE, type);
  r.props.set(tags::PR_DISPLAY_NAME, name);
  r.props.set(tags::PR_EMAIL_ADDRESS, address);
  r.props.set(tags::PR_ADDRTYPE, std::string("SMTP"));
  return r;
}

Attachment fileAttachment(const fs::path& dir, const std::string& name, const Binary& bytes, const std::string& mime,
                          const std::string& contentId) {
  static int counter = 0;
  fs::path file = dir / ("source-" + std::to_string(++counter) + ".bin");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  Attachment a;
  a.dataFile = file.string();
  a.props.set(tags::PR_ATTACH_LONG_FILENAME, name);
  if (!mime.empty()) a.props.set(tags::PR_ATTACH_MIME_TAG, mime);
  if (!contentId.empty()) a.props.set(tags::PR_ATTACH_CONTENT_ID, contentId);
  return a;
}

Attachment bytesAttachment(const std::string& name, const Binary& bytes, const std::string& mime,
                           const std::string& contentId) {
  Attachment a;
  a.data = bytes;
  a.props.set(tags::PR_ATTACH_LONG_FILENAME, name);
  if (!mime.empty()) a.props.set(tags::PR_ATTACH_MIME_TAG, mime);
  if (!contentId.empty()) a.props.set(tags::PR_ATTACH_CONTENT_ID, contentId);
  return a;
}

Message baseMessage(const std::string& subject) {
  Message m;
  m.props.set(tags::PR_MESSAGE_CLASS, std::string("IPM.Note"));
  m.props.set(tags::PR_SUBJECT, subject);
  m.props.set(tags::PR_SENDER_NAME, std::string("Alice Sender"));
  m.props.set(tags::PR_SENDER_EMAIL_ADDRESS, std::string("alice@example.com"));
  m.props.set(tags::PR_SENDER_ADDRTYPE, std::string("SMTP"));
  m.props.set(tags::PR_CLIENT_SUBMIT_TIME, fileTime(2021, 3, 14, 15, 9));
  m.props.set(tags::PR_MESSAGE_DELIVERY_TIME, fileTime(2021, 3, 14, 15, 10));
  m.props.set(tags::PR_INTERNET_CPID, int32_t(65001));
  m.props.set(tags::PR_INTERNET_MESSAGE_ID, std::string("<case-" + std::to_string(subject.size()) + "@example.com>"));
  m.recipients.push_back(recipient("Bob Receiver", "bob@example.com", 1));
  return m;
}

namespace {

fs::path probeScript() { return testpaths::sourceDir() / "tests" / "msg" / "msg_probe.py"; }

QJsonObject runProbe(const std::string& mode, const fs::path& file) {
  std::string out;
  std::string command = "/usr/bin/python3 '" + probeScript().string() + "' " + mode + " '" + file.string() + "' 2>&1";
  int rc = testpaths::runCommand(command, &out);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  QJsonParseError error;
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << out.substr(0, 2000);
  return doc.object();
}

std::string normalizeNewlines(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

PropType fileType(PropTag tag, const PropValue& v) {
  switch (propType(tag)) {
    case PT_UNSPECIFIED:
      return std::visit(
          [](const auto& x) -> PropType {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, int16_t>) return PT_SHORT;
            if constexpr (std::is_same_v<T, int32_t>) return PT_LONG;
            if constexpr (std::is_same_v<T, double>) return PT_DOUBLE;
            if constexpr (std::is_same_v<T, bool>) return PT_BOOLEAN;
            if constexpr (std::is_same_v<T, int64_t>) return PT_LONGLONG;
            if constexpr (std::is_same_v<T, std::string>) return PT_UNICODE;
            if constexpr (std::is_same_v<T, FileTime>) return PT_SYSTIME;
            if constexpr (std::is_same_v<T, Guid>) return PT_CLSID;
            if constexpr (std::is_same_v<T, Binary>) return PT_BINARY;
            if constexpr (std::is_same_v<T, std::vector<int32_t>>) return PT_MV_LONG;
            if constexpr (std::is_same_v<T, std::vector<std::string>>) return PT_MV_UNICODE;
            return PT_MV_BINARY;
          },
          v);
    case PT_STRING8:
      return PT_UNICODE;
    case PT_MV_STRING8:
      return PT_MV_UNICODE;
    default:
      return propType(tag);
  }
}

QString hexOf(const Binary& b) { return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())).toHex()); }

void expectValue(const PropValue& v, const QJsonValue& json, const std::string& where) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          EXPECT_EQ(str(json), x) << where;
        } else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>) {
          EXPECT_EQ(json.toInt(), x) << where;
        } else if constexpr (std::is_same_v<T, bool>) {
          EXPECT_EQ(json.toBool(), x) << where;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          EXPECT_EQ(str(json), std::to_string(x)) << where;
        } else if constexpr (std::is_same_v<T, FileTime>) {
          EXPECT_EQ(str(json), std::to_string(x.ticks)) << where;
        } else if constexpr (std::is_same_v<T, double>) {
          EXPECT_DOUBLE_EQ(json.toDouble(), x) << where;
        } else if constexpr (std::is_same_v<T, Guid>) {
          EXPECT_EQ(str(json), x.toString()) << where;
        } else if constexpr (std::is_same_v<T, Binary>) {
          EXPECT_EQ(json.toObject()["sha256"].toString(), sha256Hex(x)) << where;
          EXPECT_EQ(json.toObject()["size"].toInt(), int(x.size())) << where;
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          QJsonArray a = json.toArray();
          ASSERT_EQ(a.size(), qsizetype(x.size())) << where;
          for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(a[qsizetype(i)].toInt(), x[i]) << where;
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          QJsonArray a = json.toArray();
          ASSERT_EQ(a.size(), qsizetype(x.size())) << where;
          for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(str(a[qsizetype(i)]), x[i]) << where;
        } else {
          QJsonArray a = json.toArray();
          ASSERT_EQ(a.size(), qsizetype(x.size())) << where;
          for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(a[qsizetype(i)].toString(), hexOf(x[i])) << where;
        }
      },
      v);
}

Binary attachmentData(const Attachment& a) {
  if (a.dataFile.empty()) return a.data;
  std::ifstream in(a.dataFile, std::ios::binary);
  return Binary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int intProp(const QJsonObject& object, PropTag tag) { return propOf(object, tag)["value"].toInt(); }

void collectLeaves(const QJsonObject& part, std::vector<QJsonObject>& out) {
  if (part.contains("parts")) {
    for (const auto& p : part["parts"].toArray()) collectLeaves(p.toObject(), out);
    return;
  }
  out.push_back(part);
}

// The text of a body part; msgconvert encodes 8-bit parts twice when a header is not ASCII.
bool textMatches(const QJsonObject& part, const std::string& expected) {
  std::string want = normalizeNewlines(expected);
  if (normalizeNewlines(str(part["text"])) == want) return true;
  return part.contains("text_once_decoded") && normalizeNewlines(str(part["text_once_decoded"])) == want;
}

}  // namespace

QJsonObject probeMsg(const fs::path& file) { return runProbe("msg", file); }

QJsonObject convertWithMsgconvert(const fs::path& file) {
  fs::path eml = file;
  eml.replace_extension(".eml");
  std::string out;
  std::string command = "msgconvert --outfile '" + eml.string() + "' '" + file.string() + "' 2>&1";
  int rc = testpaths::runCommand(command, &out);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  EXPECT_TRUE(fs::exists(eml)) << out;
  return runProbe("eml", eml);
}

std::string hexTag(PropTag tag) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", tag);
  return buf;
}

QJsonObject propOf(const QJsonObject& object, PropTag tag) {
  return object["props"].toObject()[QString::fromStdString(hexTag(tag))].toObject();
}

bool hasProp(const QJsonObject& object, PropTag tag) {
  return object["props"].toObject().contains(QString::fromStdString(hexTag(tag)));
}

QString sha256Hex(const Binary& bytes) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                               QCryptographicHash::Sha256)
          .toHex());
}

std::string str(const QJsonValue& v) { return v.toString().toStdString(); }

std::vector<QJsonObject> leafParts(const QJsonObject& part) {
  std::vector<QJsonObject> out;
  collectLeaves(part, out);
  return out;
}

void expectBagWritten(const PropertyBag& bag, const QJsonObject& object, const std::string& where) {
  for (const Property& p : bag.properties()) {
    if (propId(p.tag) >= 0x8000) continue;
    PropTag fileTag = makeTag(propId(p.tag), fileType(p.tag, p.value));
    std::string at = where + " property " + hexTag(fileTag);
    ASSERT_TRUE(hasProp(object, fileTag)) << at;
    expectValue(p.value, propOf(object, fileTag)["value"], at);
  }
  const QJsonArray named = object["named"].toArray();
  for (const NamedPropertyValue& n : bag.namedProperties()) {
    std::string at = where + " named property " + (n.key.name.empty() ? std::to_string(*n.key.lid) : n.key.name);
    bool found = false;
    for (const auto& e : named) {
      QJsonObject o = e.toObject();
      if (str(o["guid"]) != n.key.propertySet.toString()) continue;
      if (n.key.name.empty() ? (!o.contains("lid") || o["lid"].toInteger() != *n.key.lid) : str(o["name"]) != n.key.name)
        continue;
      found = true;
      expectValue(n.value, o["value"], at);
    }
    EXPECT_TRUE(found) << at;
  }
}

void expectMessageWritten(const Message& m, const QJsonObject& msg, bool embedded, const std::string& where) {
  EXPECT_EQ(msg["recipient_count"].toInt(), int(m.recipients.size())) << where;
  EXPECT_EQ(msg["attachment_count"].toInt(), int(m.attachments.size())) << where;
  EXPECT_EQ(msg["next_recipient_id"].toInt(), int(m.recipients.size())) << where;
  EXPECT_EQ(msg["next_attachment_id"].toInt(), int(m.attachments.size())) << where;
  EXPECT_EQ(str(msg["header"]).size(), embedded ? 48u : 64u) << where;
  EXPECT_TRUE(intProp(msg, tags::PR_STORE_SUPPORT_MASK) & 0x00040000) << where;
  expectBagWritten(m.props, msg, where);

  const QJsonArray recips = msg["recipients"].toArray();
  ASSERT_EQ(recips.size(), qsizetype(m.recipients.size())) << where;
  for (size_t i = 0; i < m.recipients.size(); ++i) {
    QJsonObject r = recips[qsizetype(i)].toObject();
    std::string at = where + " recipient " + std::to_string(i);
    EXPECT_EQ(str(r["header"]), "0000000000000000") << at;
    for (PropTag tag : {tags::PR_ROWID, tags::PR_RECIPIENT_TYPE, tags::PR_DISPLAY_NAME, tags::PR_EMAIL_ADDRESS,
                        tags::PR_ADDRTYPE, tags::PR_OBJECT_TYPE, tags::PR_DISPLAY_TYPE})
      EXPECT_TRUE(hasProp(r, tag)) << at << " lacks " << hexTag(tag);
    EXPECT_EQ(intProp(r, tags::PR_ROWID), int(i)) << at;
    EXPECT_EQ(intProp(r, tags::PR_OBJECT_TYPE), 6) << at;
    expectBagWritten(m.recipients[i].props, r, at);
  }

  const QJsonArray atts = msg["attachments"].toArray();
  ASSERT_EQ(atts.size(), qsizetype(m.attachments.size())) << where;
  for (size_t i = 0; i < m.attachments.size(); ++i) {
    const Attachment& a = m.attachments[i];
    QJsonObject o = atts[qsizetype(i)].toObject();
    std::string at = where + " attachment " + std::to_string(i);
    EXPECT_EQ(str(o["header"]), "0000000000000000") << at;
    for (PropTag tag : {tags::PR_ATTACH_NUM, tags::PR_ATTACH_METHOD, tags::PR_RENDERING_POSITION,
                        tags::PR_ATTACH_SIZE, tags::PR_OBJECT_TYPE})
      EXPECT_TRUE(hasProp(o, tag)) << at << " lacks " << hexTag(tag);
    EXPECT_EQ(intProp(o, tags::PR_ATTACH_NUM), int(i)) << at;
    EXPECT_EQ(intProp(o, tags::PR_OBJECT_TYPE), 7) << at;
    EXPECT_EQ(intProp(o, tags::PR_RENDERING_POSITION), -1) << at;
    expectBagWritten(a.props, o, at);
    if (a.embedded) {
      EXPECT_EQ(intProp(o, tags::PR_ATTACH_METHOD), 5) << at;
      EXPECT_EQ(str(propOf(o, tags::PR_ATTACH_DATA_OBJ)["value"]), "object") << at;
      ASSERT_TRUE(o.contains("embedded")) << at;
      expectMessageWritten(*a.embedded, o["embedded"].toObject(), true, at + " embedded");
    } else {
      EXPECT_EQ(intProp(o, tags::PR_ATTACH_METHOD), 1) << at;
      Binary data = attachmentData(a);
      QJsonObject value = propOf(o, tags::PR_ATTACH_DATA_BIN)["value"].toObject();
      EXPECT_EQ(value["size"].toInt(), int(data.size())) << at;
      EXPECT_EQ(value["sha256"].toString(), sha256Hex(data)) << at;
      EXPECT_EQ(intProp(o, tags::PR_ATTACH_SIZE), int(data.size())) << at;
    }
  }
}

void expectMailShows(const Message& m, const QJsonObject& mail, const std::string& where) {
  const QJsonObject headers = mail["headers"].toObject();
  std::string subject = m.props.getString(tags::PR_SUBJECT).value_or("");
  EXPECT_EQ(str(headers["subject"]), subject) << where;  // msgconvert writes no header for an empty one
  if (auto from = m.props.getString(tags::PR_SENDER_EMAIL_ADDRESS)) {
    EXPECT_NE(str(headers["from"]).find(*from), std::string::npos) << where << " from: " << str(headers["from"]);
  }
  for (const Recipient& r : m.recipients) {
    int type = r.props.getInt(tags::PR_RECIPIENT_TYPE).value_or(1);
    if (type == 3) continue;  // msgconvert leaves Bcc out, as a mail should
    std::string header = str(headers[type == 2 ? "cc" : "to"]);
    std::string address = r.props.getString(tags::PR_EMAIL_ADDRESS).value_or("");
    EXPECT_NE(header.find("<" + address + ">"), std::string::npos) << where << " lacks " << address;
  }

  std::vector<QJsonObject> parts = leafParts(mail);
  auto bodyPart = [&](const char* type) -> const QJsonObject* {
    for (const QJsonObject& p : parts)
      if (str(p["content_type"]) == type && p["filename"].isNull()) return &p;
    return nullptr;
  };
  if (auto body = m.props.getString(tags::PR_BODY)) {
    const QJsonObject* p = bodyPart("text/plain");
    ASSERT_NE(p, nullptr) << where << " has no plain body";
    EXPECT_TRUE(textMatches(*p, *body)) << where << " plain body: " << str((*p)["text"]);
  }
  if (const Binary* html = m.props.getBinary(tags::PR_HTML)) {
    const QJsonObject* p = bodyPart("text/html");
    ASSERT_NE(p, nullptr) << where << " has no HTML body";
    EXPECT_TRUE(textMatches(*p, std::string(html->begin(), html->end()))) << where << " html: " << str((*p)["text"]);
  }

  size_t embeddedIndex = 0;
  std::vector<QJsonObject> messages;
  for (const QJsonObject& p : parts)
    if (str(p["content_type"]) == "message/rfc822") messages.push_back(p);
  for (const Attachment& a : m.attachments) {
    if (a.embedded) {
      ASSERT_LT(embeddedIndex, messages.size()) << where << " lacks an attached message";
      expectMailShows(*a.embedded, messages[embeddedIndex++]["message"].toObject(), where + " attached message");
      continue;
    }
    std::string name = a.props.getString(tags::PR_ATTACH_LONG_FILENAME).value_or("");
    const QJsonObject* found = nullptr;
    for (const QJsonObject& p : parts)
      if (str(p["filename"]) == name) found = &p;
    ASSERT_NE(found, nullptr) << where << " lacks attachment " << name;
    Binary data = attachmentData(a);
    EXPECT_EQ((*found)["data"].toObject()["sha256"].toString(), sha256Hex(data)) << where << " " << name;
    if (auto cid = a.props.getString(tags::PR_ATTACH_CONTENT_ID)) {
      EXPECT_EQ(str((*found)["content_id"]), *cid) << where << " " << name;
    }
  }
}

}  // namespace msgtest
