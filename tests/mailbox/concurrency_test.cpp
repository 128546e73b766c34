// Several threads reading through one EngineApi, and closing it while they read.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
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
