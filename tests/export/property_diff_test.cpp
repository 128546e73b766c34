// The property-diff check: every fixture mailbox written as PST and as MSG through the item writer,
// read back by independent readers (libpff for the PST, olefile for the MSG files), and every
// property of every source message, recipient row and attachment compared with what was written.
// What may differ is the table beside the copy (NotCopiedProperties) and the fields the item writer
// sets from the record on top of the copied set.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <filesystem>
#include <map>
#include <set>

#include "export/item_writer.h"
#include "export/property_copy.h"
#include "export/pst_export.h"
#include "mailbox/engine_api.h"
#include "mailbox/memory_tree.h"
#include "mailbox/text_decoding.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace mailvert;

namespace {

// ------------------------------------------------------------------ the normal form of a value

using Props = std::map<QString, QString>;  // key -> value, the forms output_properties.py prints

struct Normal {
  Props props;
  QList<Props> recipients;
  struct Attachment {
    Props props;
    std::shared_ptr<Normal> embedded;
  };
  QList<Attachment> attachments;
};

QString Digest(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(16));
}

std::uint16_t NormalType(std::uint16_t t) { return t == 0x001E ? 0x001F : t == 0x101E ? 0x101F : t; }

int FixedSize(std::uint16_t t) {
  switch (t) {
    case 0x0002: return 2;
    case 0x0003: case 0x0004: case 0x000A: return 4;
    case 0x000B: return 1;
    case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040: return 8;
    case 0x0048: return 16;
    default: return 0;
  }
}

QString Scalar(std::uint16_t t, const QByteArray& raw, int codePage) {
  if (FixedSize(t) != 0) {
    QByteArray b = raw.left(FixedSize(t));
    b.append(QByteArray(FixedSize(t) - b.size(), '\0'));
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData());
    auto le = [&](int n) {
      std::uint64_t v = 0;
      for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
      return v;
    };
    switch (t) {
      case 0x0002: return QString::number(std::int16_t(le(2)));
      case 0x0003: case 0x000A: return QString::number(std::int32_t(le(4)));
      case 0x000B: return p[0] != 0 ? QStringLiteral("1") : QStringLiteral("0");
      case 0x0014: case 0x0040: return QString::number(le(8));
      default: return QString::fromLatin1(b.toHex());
    }
  }
  if (t == 0x001F) return Digest(DecodeUnicodeValue(raw).toUtf8());
  if (t == 0x001E) {
    QByteArray bytes = raw;
    if (qsizetype zero = bytes.indexOf('\0'); zero >= 0) bytes.truncate(zero);
    QString text;
    if (!DecodeCharset(bytes, CharsetForCodePage(codePage), &text) && !DecodeCharset(bytes, "CP1252", &text))
      text = QString::fromLatin1(bytes);
    return Digest(text.toUtf8());
  }
  return Digest(raw);
}

QString Value(const PropertyEntry& e, int codePage) {
  if (!(e.type & 0x1000)) return Scalar(e.type, e.value, codePage);
  const std::uint16_t base = e.type & 0x0FFF;
  QStringList items;
  const QByteArray& v = e.value;
  if (const int size = FixedSize(base); size != 0) {
    for (qsizetype at = 0; at + size <= v.size(); at += size) items << Scalar(base, v.mid(at, size), codePage);
  } else if (v.size() >= 4) {
    auto u32 = [&](qsizetype at) {
      return std::uint32_t(std::uint8_t(v[at])) | std::uint32_t(std::uint8_t(v[at + 1])) << 8 |
             std::uint32_t(std::uint8_t(v[at + 2])) << 16 | std::uint32_t(std::uint8_t(v[at + 3])) << 24;
    };
    const std::uint32_t n = u32(0);
    for (std::uint32_t i = 0; i < n && 8 + 4 * qsizetype(i) <= v.size() + 4; ++i) {
      const std::uint32_t begin = u32(4 + 4 * i);
      const std::uint32_t end = i + 1 < n ? u32(4 + 4 * (i + 1)) : std::uint32_t(v.size());
      items << Scalar(base, v.mid(begin, end - begin), codePage);
    }
  }
  return Digest(items.join(QLatin1Char(',')).toUtf8());
}

QString Key(const PropertyEntry& e) {
  const QString type = QStringLiteral("%1").arg(NormalType(e.type), 4, 16, QLatin1Char('0'));
  if (!e.isNamed()) return QStringLiteral("%1").arg(e.id, 4, 16, QLatin1Char('0')) + type;
  const QString name = e.named->isString ? QStringLiteral("s:") + e.named->name
                                         : QStringLiteral("n:%1").arg(e.named->id);
  return QString::fromLatin1(e.named->guid.toHex()) + QLatin1Char('/') + name + QLatin1Char('/') + type;
}

Props Normalise(const PropertySet& set, int codePage) {
  Props out;
  for (const PropertyEntry& e : set.entries)
    if (e.type != 0x000D && !(!e.isNamed() && e.id == 0x3701)) out[Key(e)] = Value(e, codePage);
  return out;
}

std::shared_ptr<Normal> Normalise(const ST_OST_FILE& r) {
  auto n = std::make_shared<Normal>();
  const int cp = StringCodePage(r.properties);
  n->props = Normalise(r.properties, cp);
  for (const PropertySet& row : r.recipientProperties) n->recipients << Normalise(row, cp);
  for (const AttachmentEntry& a : r.attachments())
    n->attachments << Normal::Attachment{Normalise(a.properties, cp), a.embedded ? Normalise(*a.embedded) : nullptr};
  return n;
}

Props FromJson(const QJsonObject& o) {
  Props out;
  for (auto it = o.begin(); it != o.end(); ++it) out[it.key()] = it.value().toString();
  return out;
}

std::shared_ptr<Normal> FromJsonMessage(const QJsonObject& o) {
  auto n = std::make_shared<Normal>();
  n->props = FromJson(o.value("props").toObject());
  for (const auto& r : o.value("recipients").toArray()) n->recipients << FromJson(r.toObject());
  for (const auto& a : o.value("attachments").toArray()) {
    const QJsonObject ao = a.toObject();
    n->attachments << Normal::Attachment{FromJson(ao.value("props").toObject()),
                                        ao.value("embedded").isObject() ? FromJsonMessage(ao.value("embedded").toObject())
                                                                        : nullptr};
  }
  return n;
}

// ----------------------------------------------------------------------------- the comparison

enum class Output { Pst, Msg };

// Fields the item writer sets from the record over the copied value: the subject (the reader strips
// the stored prefix marker), the display lists (joined by the reader), the sender the record names,
// the body format it sets; for MSG the HTML body relabelled and re-encoded in UTF-8 with its code page.
bool SetByItemWriter(std::uint16_t id, Output output) {
  static const std::set<std::uint16_t> both{0x0037, 0x0E02, 0x0E03, 0x0E04, 0x0042, 0x0064, 0x0065, 0x5D02, 0x1016};
  if (both.count(id)) return true;
  return output == Output::Msg && (id == 0x1013 || id == 0x3FDE);
}

struct Diff {
  int compared = 0;
  QStringList problems;
  std::map<QString, int> lostByKey;  // key -> how often, for the message
};

std::uint16_t IdOf(const QString& key) { return key.contains('/') ? 0 : key.left(4).toUShort(nullptr, 16); }

// An attachment name (long, short, display name, extension) the mailbox stores empty: the item
// writer gives the attachment the record's name there.
bool EmptyAttachmentName(const QString& key, const QString& value, CopiedObject object) {
  static const QString kEmpty = Digest(QByteArray());
  static const QStringList kNames{QStringLiteral("3707001f"), QStringLiteral("3704001f"), QStringLiteral("3001001f"),
                                  QStringLiteral("3703001f")};
  return object == CopiedObject::Attachment && value == kEmpty && kNames.contains(key);
}

void CompareProps(const Props& source, const Props& written, CopiedObject object, Output output, const QString& where,
                  Diff& diff) {
  for (const auto& [key, value] : source) {
    const std::uint16_t id = IdOf(key);
    if (id != 0 && (IsNotCopied(id, object) || (object == CopiedObject::Message && SetByItemWriter(id, output))))
      continue;
    if (EmptyAttachmentName(key, value, object)) continue;
    ++diff.compared;
    auto it = written.find(key);
    if (it == written.end()) {
      ++diff.lostByKey[key + " missing"];
      if (diff.problems.size() < 20) diff.problems << where + ": " + key + " missing";
    } else if (it->second != value) {
      ++diff.lostByKey[key + " differs"];
      if (diff.problems.size() < 20) diff.problems << where + ": " + key + " differs";
    }
  }
}

void Compare(const Normal& source, const Normal& written, Output output, const QString& where, Diff& diff) {
  CompareProps(source.props, written.props, CopiedObject::Message, output, where, diff);
  if (written.recipients.size() != source.recipients.size()) {
    diff.problems << where + QStringLiteral(": %1 recipients written of %2").arg(written.recipients.size()).arg(source.recipients.size());
    return;
  }
  for (qsizetype i = 0; i < source.recipients.size(); ++i)
    CompareProps(source.recipients[i], written.recipients[i], CopiedObject::Recipient, output,
                 where + QStringLiteral(" recipient %1").arg(i), diff);
  if (written.attachments.size() != source.attachments.size()) {
    diff.problems << where + QStringLiteral(": %1 attachments written of %2").arg(written.attachments.size()).arg(source.attachments.size());
    return;
  }
  for (qsizetype i = 0; i < source.attachments.size(); ++i) {
    const QString at = where + QStringLiteral(" attachment %1").arg(i);
    CompareProps(source.attachments[i].props, written.attachments[i].props, CopiedObject::Attachment, output, at, diff);
    if (source.attachments[i].embedded) {
      if (!written.attachments[i].embedded)
        diff.problems << at + ": embedded message missing";
      else
        Compare(*source.attachments[i].embedded, *written.attachments[i].embedded, output, at + " embedded", diff);
    }
  }
}

// ------------------------------------------------------------------------------ the mailboxes

struct Folder {
  QString path;
  FolderHandle handle = nullptr;
};

void CollectFolders(const MemoryTree::Item& item, const QString& prefix, QList<Folder>& out) {
  for (const auto& child : item.children) {
    if (child->placeholder || !child->node) continue;
    const QString path = prefix.isEmpty() ? child->text : prefix + QLatin1Char('/') + child->text;
    out.append({path, child->node->folder});
    CollectFolders(*child, path, out);
  }
}

struct Opened {
  std::shared_ptr<EngineApi> engine = std::make_shared<EngineApi>();
  MemoryTree tree;
  QList<Folder> folders;
  bool ok = false;
};

std::unique_ptr<Opened> Open(const fs::path& file) {
  auto o = std::make_unique<Opened>();
  o->ok = o->engine->OpenMailbox(QString::fromStdString(file.string()), o->tree) == OpenResult::Opened;
  if (!o->ok) return o;
  o->tree.expandAll(*o->engine);
  if (!o->tree.topLevel().empty()) CollectFolders(*o->tree.topLevel().front(), QString(), o->folders);
  return o;
}

std::string Quote(const fs::path& p) {
  std::string s = p.string(), out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class EveryFixturePropertyDiff : public testing::TestWithParam<fs::path> {};

std::string FixtureName(const testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Writes `records` as folder "F0" of a new PST and as MSG files, and reads them back: libpff reads
// the PST, olefile the MSG files. One pair of read-back messages per record, in order.
struct ReadBack {
  QList<std::shared_ptr<Normal>> pst, msg;
};

ReadBack WriteAndReadBack(const fs::path& dir, const QList<std::shared_ptr<ST_OST_FILE>>& records) {
  ReadBack back;
  const fs::path pstPath = dir / "named.pst";
  QStringList msgFiles;
  {
    PstSession session(mapistore::facade::Session::create());
    EXPECT_TRUE(CreatePstStore(session, QString::fromStdString(pstPath.string())).isEmpty());
    auto items = GetFolderItems(session, QStringLiteral("F0"));
    for (qsizetype j = 0; j < records.size(); ++j) {
      ST_OST_FILE forPst = *records[j];
      auto item = items->AddItem(forPst.messageClass.toStdString());
      FillItem(*item, forPst, CharsetMode::None);
      item->SaveItem();
      const fs::path msg = dir / (std::to_string(j) + ".msg");
      ST_OST_FILE forMsg = *records[j];
      auto msgItem = session.session->CreateMsgFileItem(msg.string(), "IPM.NOTE", mapistore::facade::MsgFormatUnicode);
      FillItem(*msgItem, forMsg, CharsetMode::Utf8);
      msgItem->SaveItemToFile(msg.string(), mapistore::facade::SaveAsMsg);
      msgFiles << QString::fromStdString(Quote(msg));
    }
    session.session->FinishSession();
  }
  auto written = Open(pstPath);
  EXPECT_TRUE(written->ok);
  for (const Folder& f : written->folders) {
    if (f.path.section(QLatin1Char('/'), -1) != QStringLiteral("F0")) continue;
    FolderContents contents;
    contents.tempFolder = QString::fromStdString((dir / "back").string());
    written->engine->ReadFolderMessages(&contents, f.handle, ReadScope::Whole);
    for (const auto& r : contents.records) back.pst << Normalise(*r);
  }
  const fs::path script = testpaths::sourceDir() / "tests" / "export" / "output_properties.py";
  std::string out;
  EXPECT_EQ(testpaths::runCommand("/usr/bin/python3 " + Quote(script) + " " + msgFiles.join(' ').toStdString(), &out), 0);
  for (const auto& m : QJsonDocument::fromJson(QByteArray::fromStdString(out)).array())
    back.msg << FromJsonMessage(m.toObject());
  return back;
}

PropertyEntry Named(const char* guid, std::uint32_t lid, const QString& name, std::uint16_t type, QByteArray value) {
  PropertyEntry e;
  e.type = type;
  e.named = NamedPropertyKey{GuidBytes(guid), !name.isEmpty(), lid, name};
  e.value = std::move(value);
  return e;
}

QByteArray Utf16(const QString& s) {
  return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

// Strings in the store's counted layout: a count, one offset per value, then the values.
QByteArray Counted(const QStringList& values) {
  QByteArray out, data;
  auto le32 = [](QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
  };
  le32(out, std::uint32_t(values.size()));
  std::uint32_t offset = 4 + 4 * std::uint32_t(values.size());
  for (const QString& v : values) {
    le32(out, offset);
    data += Utf16(v);
    offset += std::uint32_t(Utf16(v).size());
  }
  return out + data;
}

QByteArray Le32(std::uint32_t v) {
  QByteArray b;
  for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
  return b;
}

}  // namespace

// Named properties keep their keys through both writers' own name-to-id maps: categories (a
// multi-valued string), string and numeric names from several property sets, in the message and in
// a recipient row, and two messages that use different names.
TEST(NamedPropertyRemapping, KeysAndValuesSurvivePstAndMsg) {
  const char* kPublicStrings = "{00020329-0000-0000-C000-000000000046}";
  const char* kInternetHeaders = "{00020386-0000-0000-C000-000000000046}";
  const char* kCommon = "{00062008-0000-0000-C000-000000000046}";
  const char* kTask = "{00062003-0000-0000-C000-000000000046}";
  const char* kAddress = "{00062004-0000-0000-C000-000000000046}";
  const char* kOwn = "{6ED8DA90-450B-101B-98DA-00AA003F1305}";
  struct Case {
    const char* what;
    PropertyEntry entry;
  };
  const Case message[] = {
      {"categories", Named(kPublicStrings, 0, "Keywords", 0x101F, Counted({"Red category", "Blue", "Projekt Ü"}))},
      {"string name, internet headers", Named(kInternetHeaders, 0, "x-mailer-custom", 0x001F, Utf16("Mailvert test"))},
      {"string name, own set", Named(kOwn, 0, "Flavour", 0x001F, Utf16("strawberry"))},
      {"numeric, common: reminder set", Named(kCommon, 0x8503, {}, 0x000B, QByteArray(1, '\1'))},
      {"numeric, common: flag text", Named(kCommon, 0x8530, {}, 0x001F, Utf16("Follow up"))},
      {"numeric, task: status", Named(kTask, 0x8101, {}, 0x0003, Le32(2))},
      {"numeric, own set", Named(kOwn, 0x0042, {}, 0x0003, Le32(77))},
  };
  auto record = std::make_shared<ST_OST_FILE>();
  record->messageClass = QStringLiteral("IPM.Note");
  record->subject = QStringLiteral("named properties");
  record->body = QStringLiteral("text");
  record->bodyIsHtml = 0;
  record->hasPropertySets = true;
  for (const Case& c : message) record->properties.entries.append(c.entry);
  PropertySet row;
  row.entries.append(Named(kAddress, 0x8100, {}, 0x0003, Le32(5)));
  row.entries.append(PropertyEntry{0x3001, 0x001F, std::nullopt, Utf16("Bob")});
  row.entries.append(PropertyEntry{0x0C15, 0x0003, std::nullopt, Le32(1)});
  record->recipients.append({1, QStringLiteral("Bob"), QString(), QString(), QString()});
  record->recipientProperties.append(row);
  // A second message with other names, so the two share one map in the PST.
  auto other = std::make_shared<ST_OST_FILE>(*record);
  other->properties = {};
  other->properties.entries.append(Named(kOwn, 0, "Colour", 0x001F, Utf16("green")));
  other->properties.entries.append(Named(kPublicStrings, 0, "Keywords", 0x101F, Counted({"Green"})));

  const fs::path dir = testpaths::makeTempDir("named-remap");
  const ReadBack back = WriteAndReadBack(dir, {record, other});
  ASSERT_EQ(back.pst.size(), 2);
  ASSERT_EQ(back.msg.size(), 2);
  const auto expected = Normalise(*record);
  const auto expectedOther = Normalise(*other);
  for (int o = 0; o < 2; ++o) {
    const auto& got = o == 0 ? back.pst : back.msg;
    SCOPED_TRACE(o == 0 ? "PST" : "MSG");
    for (const Case& c : message) {
      const QString key = Key(c.entry);
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(got[0]->props.count(key)) << key.toStdString();
      EXPECT_EQ(got[0]->props.at(key), expected->props.at(key));
    }
    ASSERT_EQ(got[0]->recipients.size(), 1);
    const QString rowKey = Key(row.entries[0]);
    ASSERT_TRUE(got[0]->recipients[0].count(rowKey)) << rowKey.toStdString();
    EXPECT_EQ(got[0]->recipients[0].at(rowKey), expected->recipients[0].at(rowKey));
    for (const auto& [key, value] : expectedOther->props) {
      if (!key.contains('/')) continue;
      ASSERT_TRUE(got[1]->props.count(key)) << key.toStdString();
      EXPECT_EQ(got[1]->props.at(key), value);
    }
    EXPECT_FALSE(got[1]->props.count(Key(message[2].entry))) << "the first message's names stay its own";
  }
  if (!HasFailure()) fs::remove_all(dir);
}

TEST_P(EveryFixturePropertyDiff, PstAndMsgKeepEveryProperty) {
  const fs::path file = GetParam();
  auto source = Open(file);
  if (!source->ok) GTEST_SKIP() << "the engine does not open " << file;
  const fs::path dir = testpaths::makeTempDir("property-diff");
  const fs::path pstPath = dir / "out.pst";

  // Write every e-mail of every folder: PST folder "F<k>" in order, MSG file "<k>-<j>.msg".
  struct Written {
    std::shared_ptr<Normal> source;
    QString where;
    fs::path msg;
  };
  std::map<int, QList<Written>> byFolder;
  {
    PstSession session(mapistore::facade::Session::create());
    ASSERT_TRUE(CreatePstStore(session, QString::fromStdString(pstPath.string())).isEmpty());
    for (int k = 0; k < source->folders.size(); ++k) {
      FolderContents contents;
      contents.tempFolder = QString::fromStdString((dir / ("work" + std::to_string(k))).string());
      source->engine->ReadFolderMessages(&contents, source->folders[k].handle, ReadScope::Whole);
      if (contents.records.isEmpty()) continue;
      auto items = GetFolderItems(session, QStringLiteral("F%1").arg(k));
      int j = 0;
      for (const auto& record : contents.records) {
        ++j;
        const QString where = source->folders[k].path + QStringLiteral(" #%1").arg(j);
        ASSERT_TRUE(record->hasPropertySets) << where.toStdString();
        ST_OST_FILE forPst = *record;
        auto item = items->AddItem(forPst.messageClass.toStdString());
        FillItem(*item, forPst, CharsetMode::None);
        item->SaveItem();
        const fs::path msg = dir / (std::to_string(k) + "-" + std::to_string(j) + ".msg");
        ST_OST_FILE forMsg = *record;
        auto msgItem = session.session->CreateMsgFileItem(msg.string(), "IPM.NOTE", mapistore::facade::MsgFormatUnicode);
        FillItem(*msgItem, forMsg, CharsetMode::Utf8);
        msgItem->SaveItemToFile(msg.string(), mapistore::facade::SaveAsMsg);
        byFolder[k].append({Normalise(*record), where, msg});
      }
    }
    session.session->FinishSession();
  }

  // The PST: pstcheck finds no error, libpff reads every message back.
  const fs::path pstcheck = testpaths::fixturesDir().parent_path() / "tools" / "pstcheck" / "pstcheck.py";
  if (fs::exists(pstcheck)) {
    std::string out;
    const int status = testpaths::runCommand("/usr/bin/python3 " + Quote(pstcheck) + " " + Quote(pstPath) + " 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
  }
  auto written = Open(pstPath);
  ASSERT_TRUE(written->ok);
  Diff pstDiff, msgDiff;
  std::map<QString, FolderHandle> outFolders;
  for (const Folder& f : written->folders) outFolders[f.path.section(QLatin1Char('/'), -1)] = f.handle;
  QStringList msgFiles;
  for (const auto& [k, list] : byFolder) {
    FolderContents contents;
    contents.tempFolder = QString::fromStdString((dir / ("back" + std::to_string(k))).string());
    ASSERT_TRUE(outFolders.count(QStringLiteral("F%1").arg(k)));
    written->engine->ReadFolderMessages(&contents, outFolders[QStringLiteral("F%1").arg(k)], ReadScope::Whole);
    ASSERT_EQ(contents.records.size(), list.size()) << "folder " << k;
    for (qsizetype j = 0; j < list.size(); ++j)
      Compare(*list[j].source, *Normalise(*contents.records[j]), Output::Pst, list[j].where, pstDiff);
    for (const Written& w : list) msgFiles << QString::fromStdString(Quote(w.msg));
  }

  // The MSG files, read by olefile.
  if (!msgFiles.isEmpty()) {
    const fs::path script = testpaths::sourceDir() / "tests" / "export" / "output_properties.py";
    std::string out;
    ASSERT_EQ(testpaths::runCommand("/usr/bin/python3 " + Quote(script) + " " + msgFiles.join(' ').toStdString(), &out), 0);
    const QJsonArray messages = QJsonDocument::fromJson(QByteArray::fromStdString(out)).array();
    qsizetype i = 0;
    for (const auto& [k, list] : byFolder)
      for (const Written& w : list) {
        ASSERT_LT(i, messages.size());
        Compare(*w.source, *FromJsonMessage(messages[i++].toObject()), Output::Msg, w.where, msgDiff);
      }
  }

  auto report = [](const Diff& d) {
    QStringList lines = d.problems;
    for (const auto& [key, count] : d.lostByKey) lines << QStringLiteral("%1 x%2").arg(key).arg(count);
    return lines.join(QLatin1Char('\n')).toStdString();
  };
  if (!byFolder.empty()) {
    EXPECT_GT(pstDiff.compared, 0);
    EXPECT_GT(msgDiff.compared, 0);
  }
  RecordProperty("compared", pstDiff.compared + msgDiff.compared);
  EXPECT_TRUE(pstDiff.problems.isEmpty()) << "PST, " << pstDiff.compared << " compared:\n" << report(pstDiff);
  EXPECT_TRUE(msgDiff.problems.isEmpty()) << "MSG, " << msgDiff.compared << " compared:\n" << report(msgDiff);
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixturePropertyDiff, testing::ValuesIn(testpaths::fixtureFiles("pst", ".pst")),
                         FixtureName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryFixturePropertyDiff);
