#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>

#include "saveflow/collect.h"
#include "support/test_paths.h"

using namespace mailvert;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<ST_OST_FILE> record(const QString& subject, const QString& number) {
  auto r = std::make_shared<ST_OST_FILE>();
  r->subject = subject;
  r->number = number;
  r->from = "Ann <ann@x.org>";
  r->attachmentPaths = {"/tmp/x"};
  return r;
}

// A folder reading as the mailbox reader makes it: records, a work folder of its own, a key.
FolderReader folder(QList<std::shared_ptr<ST_OST_FILE>> records, const QString& temp) {
  return [records, temp](FolderContents& c) {
    c.records = records;
    c.tempFolder = temp;
    c.selectedKey = QString::number(records.size());
  };
}

TEST(CollectFolder, QueuesAcceptedCopiesAndKeepsSameNamedFoldersApart) {
  fs::path work = testpaths::makeTempDir("collect");
  QString t1 = QString::fromStdString((work / "r1").string()), t2 = QString::fromStdString((work / "r2").string());
  fs::create_directory(work / "r1");
  fs::create_directory(work / "r2");
  auto source = record("keep me", "1");
  SaveJob job;
  job.filterEnabled = true;
  job.rules = {{"Subject", "Exclude", "spam"}};
  FolderContents queue;
  SaveDialogValues dialog{"/out", "EML"};
  CollectFolder(queue, job, dialog, "Inbox", folder({source, nullptr, record("spam", "2")}, t1));
  CollectFolder(queue, job, dialog, "Junk", folder({record("spam only", "1")}, t2));
  CollectFolder(queue, job, dialog, "Inbox", folder({record("second inbox", "1")}, t2));
  CollectFolder(queue, job, dialog, "a/../b", folder({record("odd name", "1")}, t2));

  FolderContents* q = &queue;
  EXPECT_EQ(job.savingPath, "/out");
  EXPECT_EQ(job.outputType, "EML");
  EXPECT_EQ(q->collectedFolders, (QList<QString>{"Inbox", "Junk", "Inbox", "a/../b"}));
  ASSERT_EQ(q->records.size(), 3);
  EXPECT_EQ(q->records[0]->subject, "keep me");
  EXPECT_NE(q->records[0].get(), source.get()) << "a copy is queued";
  EXPECT_EQ(q->records[0]->attachmentPaths, source->attachmentPaths);
  EXPECT_TRUE(source->fileFolder.isEmpty()) << "the source record is left as read";
  struct Expect {
    QString file, store;
  };
  // Two ticked folders of the same name stay apart in every output.
  const Expect expected[] = {{"Inbox", "Inbox"}, {"Inbox (2)", "Inbox (2)"}, {"a_.._b", "a/../b"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(q->records[i]->fileFolder, expected[i].file);
    EXPECT_EQ(q->records[i]->storeFolder, expected[i].store);
  }
  EXPECT_EQ(q->tempFolder, t2);
  EXPECT_EQ(q->selectedKey, "1");
  EXPECT_TRUE(fs::exists(work / "r1")) << "the reading's work folder stays for the writers";
  fs::remove_all(work);
}

TEST(CollectFolder, NestsByTheFolderPath) {
  // Inbox, Inbox/Projects, a second Inbox/Projects, Inbox again (the same folder) and a folder
  // whose name holds the PST path separator.
  int inbox = 0, projects = 0, other = 0, slash = 0;
  auto h = [](int& x) { return reinterpret_cast<FolderHandle>(&x); };
  const FolderStep in{"Inbox", "IPF.Note", h(inbox)};
  struct Case {
    FolderPath path;
    QString store, file;
  };
  const Case cases[] = {
      {{in}, "Inbox", "Inbox"},
      {{in, {"Projects", "IPF.Note", h(projects)}}, "Inbox\\Projects", "Inbox/Projects"},
      {{in, {"Projects", "IPF.Task", h(other)}}, "Inbox\\Projects (2)", "Inbox/Projects (2)"},
      {{in}, "Inbox", "Inbox"},
      {{in, {"a\\b/..", "", h(slash)}}, "Inbox\\a_b/..", "Inbox/a_b_"},
  };
  SaveJob job;
  FolderContents queue;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store.toStdString());
    CollectFolder(queue, job, {"/out", "PST"}, c.path.back().name, c.path, folder({record("m", "1")}, ""));
    EXPECT_EQ(queue.records.back()->storeFolder, c.store);
    EXPECT_EQ(queue.records.back()->fileFolder, c.file);
  }
  EXPECT_EQ(queue.collectedPaths.size(), 5);
  EXPECT_EQ(queue.collectedFolders.back(), "a\\b/..");
}

TEST(CollectFolder, WithoutRulesEverythingIsQueued) {
  SaveJob job;  // "Conversion Rule" not ticked
  job.rules = {{"Subject", "Include", "nothing matches this"}};
  FolderContents queue;
  CollectFolder(queue, job, {"/out", "PST"}, "Inbox", folder({record("a", "1"), record("b", "2")}, ""));
  CollectFolder(queue, job, {"/out", "PST"}, "Empty", folder({}, ""));
  EXPECT_EQ(queue.records.size(), 2);
  EXPECT_EQ(queue.collectedFolders.size(), 2);
}

}  // namespace
