// Several threads reading through one EngineApi, and closing it while they read.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "mailbox/engine_api.h"
#include "mailbox_test_support.h"

using namespace mailvert;
using namespace mbtest;

namespace {

// Everything a reading produced, attachment bytes included, as one text.
QString Fingerprint(const ST_OST_FILE& r) {
  QStringList parts{r.number,  r.from,    r.to,           r.cc,          r.bcc,
                    r.subject, r.dateText, r.messageClass, r.attachmentCount, r.body,
                    QString::number(r.bodyIsHtml), QString::number(r.importance)};
  for (const RecipientEntry& e : r.recipients) parts << e.displayName << e.emailAddress;
  for (qsizetype i = 0; i < r.attachmentPaths.size(); ++i) {
    parts << QFileInfo(r.attachmentPaths[i]).fileName() << r.attachmentMimeTypes[i] << r.attachmentContentIds[i]
          << QString::number(r.attachmentComplete[i]);
    QFile f(r.attachmentPaths[i]);
    if (f.open(QIODevice::ReadOnly))
      parts << QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
    if (r.attachmentEmbedded[i]) parts << Fingerprint(*r.attachmentEmbedded[i]);
  }
  return parts.join(QChar(0x1F));
}

QStringList ReadAndFingerprint(EngineApi& engine, FolderHandle folder, bool* finished = nullptr) {
  FolderContents contents;
  const bool done = engine.ReadFolderMessages(&contents, folder);
  if (finished) *finished = done;
  QStringList prints;
  for (const auto& r : contents.records) prints << Fingerprint(*r);
  return prints;
}

}  // namespace

// Four threads read folders over and over, a fifth walks the tree; every reading equals the reading
// made alone.
TEST(Concurrency, ReadingsFromSeveralThreadsGiveTheSameRecords) {
  REQUIRE_FIXTURES();
  auto opened = OpenAndExpand(testpaths::fixture("pst/p2j-2003-noenc-quickquick.pst"));
  auto libyal = OpenAndExpand(testpaths::fixture("pst/libyal-outlook.pst"));
  struct Job {
    std::shared_ptr<EngineApi> engine;
    FolderHandle folder;
    QStringList expected;
  };
  std::vector<Job> jobs;
  for (auto* mailbox : {opened.get(), libyal.get()}) {
    for (const auto& [path, item] : mailbox->folders) {
      if (mailbox->engine->countFolderMessages(item->node->folder) == 0) continue;
      jobs.push_back({mailbox->engine, item->node->folder, ReadAndFingerprint(*mailbox->engine, item->node->folder)});
    }
  }
  ASSERT_GE(jobs.size(), 3u);

  std::atomic<int> mismatches{0};
  std::atomic<int> readings{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < 3; ++round) {
        std::vector<size_t> order(jobs.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (size_t i : order) {
          std::shared_ptr<EngineApi> engine = jobs[i].engine;  // a reader keeps its own reference
          if (ReadAndFingerprint(*engine, jobs[i].folder) != jobs[i].expected) ++mismatches;
          ++readings;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int round = 0; round < 20; ++round) {
      for (const auto& [path, item] : opened->folders) {
        opened->engine->ListSubFolders(item->node->folder);
        opened->engine->countFolderMessages(item->node->folder);
      }
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(readings.load(), static_cast<int>(4 * 3 * jobs.size()));
}

// close() waits for the operation in progress, stops readings at the next message and leaves every
// later call empty; threads that still hold the EngineApi never touch freed engine memory, and
// contents read before stay whole.
TEST(Concurrency, CloseWhileOtherThreadsRead) {
  REQUIRE_FIXTURES();
  auto opened = OpenAndExpand(testpaths::fixture("pst/p2j-97-pass12345.pst"));
  std::vector<FolderHandle> folders;
  for (const auto& [path, item] : opened->folders)
    if (opened->engine->countFolderMessages(item->node->folder) > 0) folders.push_back(item->node->folder);
  ASSERT_FALSE(folders.empty());

  auto shown = std::make_shared<FolderContents>();
  ASSERT_TRUE(opened->engine->ReadFolderMessages(shown.get(), folders.front()));
  const QString shownFolder = shown->tempFolder;

  std::atomic<bool> started{false};
  std::atomic<int> stopped{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([engine = opened->engine, &folders, &started, &stopped] {
      for (;;) {
        for (FolderHandle folder : folders) {
          FolderContents contents;
          started = true;
          if (!engine->ReadFolderMessages(&contents, folder)) {
            ++stopped;
            EXPECT_TRUE(engine->ListSubFolders(folder).isEmpty());
            EXPECT_EQ(engine->countFolderMessages(folder), 0);
            return;
          }
        }
      }
    });
  }
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  opened->engine->close();
  for (auto& th : readers) th.join();
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_TRUE(QFileInfo::exists(shownFolder)) << "the closed binding leaves what was read to its holder";
  EXPECT_FALSE(shown->records.isEmpty());
  shown.reset();
  EXPECT_FALSE(QFileInfo::exists(shownFolder));
}

// Readings of different folders run at once with our engine, and one after the other with libpff,
// which cannot be shared between threads; either way each gives the records it gives alone. A
// long reading ("Archive") starts; once it is inside its reading (its reading folder exists), a
// short one ("Inbox") starts on a second thread and ends before the long one only when both ran at
// once.
TEST(Concurrency, DifferentFoldersAtOnceWithOurEngineInTurnWithLibpff) {
  const fs::path tool = testpaths::binaryDir() / "tools" / "mailvert-fixture";
  ASSERT_TRUE(fs::exists(tool)) << "build the mailvert-fixture target first";
  const fs::path dir = testpaths::makeTempDir("mailbox-at-once");
  std::ofstream(dir / "threads.json") << R"({"store": {"name": "threads@example.com"}, "folders": [
    {"name": "Archive", "messages": [{"subject": "Archived {n}", "repeat": 800, "body": "Archived mail {n}",
      "recipients": [{"name": "Anna Berg", "address": "anna@example.com"}],
      "attachments": [{"name": "note-{n}.txt", "text": "attachment {n}"}]}]},
    {"name": "Inbox", "messages": [{"subject": "New {n}", "repeat": 5, "body": "New mail {n}",
      "attachments": [{"name": "figures.csv", "size": "100K", "pattern": "a;b\r\n"}]}]}]})";
  std::string out;
  ASSERT_EQ(testpaths::runCommand("'" + tool.string() + "' '" + (dir / "threads.json").string() + "' '" +
                                      (dir / "threads.pst").string() + "' 2>&1",
                                  &out),
            0)
      << out;

  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "our engine" : "libpff");
    auto opened = OpenAndExpand(dir / "threads.pst", ours ? QString() : QStringLiteral("libpff.so.1"));
    EngineApi& engine = *opened->engine;
    EXPECT_EQ(engine.readsFoldersAtOnce(), ours);
    ASSERT_TRUE(opened->folders.count("Top of Personal Folders/Archive") && opened->folders.count("Top of Personal Folders/Inbox"));
    const FolderHandle archive = opened->folders.at("Top of Personal Folders/Archive")->node->folder;
    const FolderHandle inbox = opened->folders.at("Top of Personal Folders/Inbox")->node->folder;
    const QStringList archiveAlone = ReadAndFingerprint(engine, archive);
    const QStringList inboxAlone = ReadAndFingerprint(engine, inbox);
    ASSERT_EQ(archiveAlone.size(), 800);
    ASSERT_EQ(inboxAlone.size(), 5);

    const QDir work(engine.workFolder());
    // With our engine the short reading overtakes the long one; a machine busy with other work may
    // hold the short one back once, so it gets three tries. With libpff it never overtakes.
    bool inboxEndedFirst = false;
    for (int attempt = 0; attempt < (ours ? 3 : 1) && !inboxEndedFirst; ++attempt) {
      ASSERT_TRUE(work.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) << "readings left their folders";
      FolderContents archiveContents, inboxContents;
      std::atomic<bool> archiveEnded{false};
      std::thread longReading([&] {
        EXPECT_TRUE(engine.ReadFolderMessages(&archiveContents, archive));
        archiveEnded = true;
      });
      while (work.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty() && !archiveEnded) std::this_thread::yield();
      std::thread shortReading([&] {
        EXPECT_TRUE(engine.ReadFolderMessages(&inboxContents, inbox));
        inboxEndedFirst = !archiveEnded;
      });
      shortReading.join();
      longReading.join();
      QStringList archiveAtOnce, inboxAtOnce;
      for (const auto& r : archiveContents.records) archiveAtOnce << Fingerprint(*r);
      for (const auto& r : inboxContents.records) inboxAtOnce << Fingerprint(*r);
      EXPECT_TRUE(archiveAtOnce == archiveAlone);
      EXPECT_TRUE(inboxAtOnce == inboxAlone);
      EXPECT_NE(archiveContents.tempFolder, inboxContents.tempFolder);
    }
    EXPECT_EQ(inboxEndedFirst, ours);
  }
  if (!HasFailure()) fs::remove_all(dir);
}
