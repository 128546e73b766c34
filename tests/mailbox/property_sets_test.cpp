// The whole property sets a saving reading carries, checked against pypff's reading of the same
// mailbox, and the named properties held by their keys.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "mailbox/engine_api.h"
#include "mailbox_test_support.h"

using namespace mailvert;
using namespace mbtest;

namespace {

// The first 16 hex digits of the SHA-1 of the value bytes, the form property_dump.py prints.
QString Hash(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(16));
}

// The ordinary properties of a bag as "IIIITTTT:hash", sorted (the form property_dump.py prints).
QStringList Signature(const PropertySet& bag) {
  QStringList props;
  // Named properties are left out; e.g. id 0x37 of type 0x1F gives "0037001f:" and the hash, in
  // lowercase hex.
  for (const PropertyEntry& e : bag.entries)
    if (!e.isNamed())
      props.append(QStringLiteral("%1%2:%3")
                       .arg(e.id, 4, 16, QLatin1Char('0'))
                       .arg(e.type, 4, 16, QLatin1Char('0'))
                       .arg(Hash(e.value)));
  // Sorting makes the comparison independent of the entries' order.
  props.sort();
  return props;
}

// A value that is not a string becomes an empty string.
QStringList Strings(const QJsonArray& array) {
  QStringList list;
  for (const auto& v : array) list.append(v.toString());
  return list;
}

class EveryFixturePropertySets : public testing::TestWithParam<fs::path> {};

// Same naming as the other suite: every character outside letters and digits becomes '_'.
std::string FixtureName(const testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace

// Every e-mail read for saving carries every property pypff reads from it, with the same value
// bytes; named properties all resolved to keys; one property set per recipient row and attachment.
TEST_P(EveryFixturePropertySets, MatchPypff) {
  const fs::path file = GetParam();
  std::string dump;
  const std::string script = (testpaths::sourceDir() / "tests/mailbox/property_dump.py").string();
  // The script's failure to read the fixture fails the test.
  ASSERT_EQ(testpaths::runCommand("/usr/bin/python3 '" + script + "' '" + file.string() + "'", &dump), 0)
      << "pypff could not read " << file;
  // The dump is one object keyed by folder path, each value an array of items with "props",
  // "named" and "attachments".
  const QJsonObject folders = QJsonDocument::fromJson(QByteArray::fromStdString(dump)).object();
  auto opened = OpenAndExpand(file);
  ASSERT_EQ(opened->result, OpenResult::Opened);
  int compared = 0;
  for (const auto& [path, item] : opened->folders) {
    const QJsonValue expected = folders.value(QString::fromStdString(path));
    if (!expected.isArray()) continue;  // same-named siblings or unknown to pypff
    QList<QJsonObject> items;
    for (const auto& v : expected.toArray()) items.append(v.toObject());
    FolderContents contents;
    // Only a whole reading carries the property sets.
    ASSERT_TRUE(opened->engine->ReadFolderMessages(&contents, item->node->folder, ReadScope::Whole));
    for (const auto& record : contents.records) {
      const std::string where = path + " #" + U8(record->number);
      ASSERT_TRUE(record->hasPropertySets) << where;
      EXPECT_EQ(record->recipientProperties.size(), record->recipients.size()) << where;
      EXPECT_EQ(record->attachmentProperties.size(), record->attachmentNames.size()) << where;
      const QStringList props = Signature(record->properties);
      int named = 0;
      for (const PropertyEntry& e : record->properties.entries) {
        if (!e.isNamed()) continue;
        ++named;
        // Every named property must carry a 16-byte GUID, and a string-named one a non-empty name.
        EXPECT_EQ(e.named->guid.size(), 16) << where;
        EXPECT_TRUE(e.named->isString ? !e.named->name.isEmpty() : true) << where;
      }
      // Records are matched to pypff's items by their whole signature, not by position; the
      // matched item is erased, so identical items pair off one by one.
      auto match = std::find_if(items.begin(), items.end(), [&](const QJsonObject& o) {
        return Strings(o.value(QStringLiteral("props")).toArray()) == props;
      });
      ASSERT_NE(match, items.end()) << where << ": no item of pypff's reading has these properties";
      EXPECT_EQ(named, match->value(QStringLiteral("named")).toInt()) << where;
      const QJsonArray attachments = match->value(QStringLiteral("attachments")).toArray();
      ASSERT_EQ(attachments.size(), record->attachmentProperties.size()) << where;
      for (qsizetype i = 0; i < attachments.size(); ++i) {
        // Only entries given as arrays are compared; others are skipped.
        if (attachments[i].isArray()) {
          EXPECT_EQ(Signature(record->attachmentProperties[i]), Strings(attachments[i].toArray()))
              << where << " attachment " << i + 1;
        }
      }
      items.erase(match);
      ++compared;
    }
  }
  // The number of compared messages is written into the test's XML result.
  RecordProperty("messages", compared);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixturePropertySets,
                         testing::ValuesIn(testpaths::fixtureFiles("pst", ".pst")), FixtureName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryFixturePropertySets);

// A reading for the message list carries no property sets.
TEST(PropertySets, ListReadingLeavesThemOut) {
  REQUIRE_FIXTURES();
  // The default reading used here is the list's reading.
  auto opened = OpenAndExpand(testpaths::fixture("pst/pstsdk-sample1.pst"));
  ASSERT_EQ(opened->result, OpenResult::Opened);
  for (const auto& [path, item] : opened->folders) {
    FolderContents contents;
    opened->engine->ReadFolderMessages(&contents, item->node->folder);
    for (const auto& record : contents.records) {
      EXPECT_FALSE(record->hasPropertySets);
      EXPECT_TRUE(record->properties.isEmpty());
      for (const PropertySet& attachment : record->attachmentProperties) EXPECT_TRUE(attachment.isEmpty());
    }
  }
}
