// A folder read in parts, attachments held in memory below a size, against the same folder read
// whole with every attachment in a file.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include "mailbox/engine_api.h"
#include "mailbox_test_support.h"

using namespace mailvert;
using namespace mbtest;

namespace {

struct Counts {
  int held = 0;
  int files = 0;
};

QString Sha1(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// A record with its attachments' names and bytes, wherever the bytes are kept.
QString Fingerprint(const ST_OST_FILE& r, Counts& counts) {
  QStringList parts{r.number, r.from, r.to, r.subject, r.dateText, r.messageClass, r.attachmentCount, r.body,
                    QString::number(r.bodyComplete)};
  for (const AttachmentEntry& a : r.attachments()) {
    parts << a.name << a.mimeType << QString::number(a.complete);
    if (a.embedded) {
      parts << Fingerprint(*a.embedded, counts);
    } else if (a.held) {
      ++counts.held;
      EXPECT_TRUE(a.path.isEmpty());
      parts << a.held->fileName << Sha1(a.held->bytes);
    } else if (!a.path.isEmpty()) {
      ++counts.files;
      QFile f(a.path);
      EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << a.path.toStdString();
      parts << QFileInfo(a.path).fileName() << Sha1(f.readAll());
    }
  }
  return parts.join(QChar(0x1F));
}

}  // namespace

// Every folder of two fixtures: the parts hold at most the records asked for, numbered on from part
// to part, and together the same records as one whole reading; small attachments are held with the
// bytes the files hold, larger ones are still files.
TEST(ReadingInParts, PartsTogetherHoldTheWholeReading) {
  REQUIRE_FIXTURES();
  constexpr qint64 kHeldLimit = 4096;
  Counts whole, inParts;
  int folders = 0;
  for (const char* fixture : {"pst/libyal-outlook.pst", "pst/p2j-2003-noenc-quickquick.pst"}) {
    SCOPED_TRACE(fixture);
    auto one = OpenAndExpand(testpaths::fixture(fixture));
    auto other = OpenAndExpand(testpaths::fixture(fixture));
    ASSERT_EQ(one->result, OpenResult::Opened);
    other->engine->setHeldAttachmentLimit(kHeldLimit);
    for (const auto& [path, item] : one->folders) {
      if (!item->node) continue;
      SCOPED_TRACE(path);
      FolderContents all;
      const bool allDone = one->engine->ReadFolderMessages(&all, item->node->folder, ReadScope::Whole, ItemKinds::Every);
      QStringList expected;
      for (const auto& r : all.records) expected << Fingerprint(*r, whole);

      const MemoryTree::Item* twin = other->folders.at(path);
      QStringList got;
      QString tempFolder;
      EngineApi::PartLimits limits;
      limits.records = 2;
      const bool partsDone = other->engine->ReadFolderInParts(
          twin->node->folder, ReadScope::Whole, ItemKinds::Every, limits, [&](FolderContents& part) {
            EXPECT_GE(part.records.size(), 1);
            EXPECT_LE(part.records.size(), 2);
            EXPECT_FALSE(part.deleteOnRelease);
            tempFolder = part.tempFolder;
            for (const auto& r : part.records) got << Fingerprint(*r, inParts);
            return true;
          });
      EXPECT_EQ(partsDone, allDone);
      EXPECT_EQ(got, expected);
      if (!expected.isEmpty()) ++folders;
    }
  }
  EXPECT_GE(folders, 3);
  // Both kinds were seen: the comparison covered held bytes and files.
  EXPECT_GT(inParts.held, 0);
  EXPECT_GT(inParts.files, 0);
  EXPECT_EQ(inParts.held + inParts.files, whole.files);
}

// A sink that says no ends the reading at once, reported as not run to its end.
TEST(ReadingInParts, ASinkThatSaysNoEndsTheReading) {
  REQUIRE_FIXTURES();
  auto opened = OpenAndExpand(testpaths::fixture("pst/p2j-2003-noenc-quickquick.pst"));
  ASSERT_EQ(opened->result, OpenResult::Opened);
  for (const auto& [path, item] : opened->folders) {
    if (!item->node || opened->engine->countFolderMessages(item->node->folder, ItemKinds::Every) < 3) continue;
    int parts = 0;
    EngineApi::PartLimits limits;
    limits.records = 1;
    EXPECT_FALSE(opened->engine->ReadFolderInParts(item->node->folder, ReadScope::List, ItemKinds::Every, limits,
                                                   [&](FolderContents&) { return ++parts < 2; }));
    EXPECT_EQ(parts, 2);
    return;
  }
  FAIL() << "no folder of three items";
}
