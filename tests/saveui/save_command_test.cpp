// The Save command: its checks and messages, the export queue renewed on every Save, the dialog's
// outcome, and the watch that gives the tree and the list back after the conversion.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <filesystem>

#include "save_harness.h"
#include "saveflow/collect.h"
#include "support/test_paths.h"

using namespace mailvert;
using namespace saveuitest;
namespace fs = std::filesystem;

namespace {

// Builds the path of a PST fixture under the fixtures' "pst" folder; SaveHarness opens it as the
// mailbox whose folders get ticked.
QString fixturePath(const char* name) {
  return QString::fromStdString(testpaths::fixture(std::string("pst/") + name).string());
}

// Converts a filesystem path into the QString form that the saving-path box and the queue's
// tempFolder take.
QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

TEST(SaveCommand, RefusedWhileAConversionRuns) {
  SaveHarness h;
  // A known queue object is put in place so the test can check that a refused Save leaves that
  // very object in place and does not renew it.
  auto before = std::make_shared<FolderContents>();
  ExportQueue().set(before);
  // While the shared busy flag is set, OnFileSave only informs the user: no dialog is prepared and
  // the queue is untouched.
  h.busy = true;
  h.command->OnFileSave();
  EXPECT_EQ(h.prompts.informed(), QStringList{"Please wait \"Mailvert\" is under process."});
  EXPECT_EQ(h.dialogsShown, 0);
  EXPECT_EQ(ExportQueue().get(), before) << "nothing else happens";
  // Clears the flag and the queue so that the harness's teardown and later tests start from an
  // idle state.
  h.busy = false;
  ExportQueue().clear();
}

TEST(SaveCommand, WithoutTickedFoldersSaysSoAfterRenewingTheQueue) {
  SaveHarness h;
  fs::path work = testpaths::makeTempDir("saveui-queue");
  // A weak_ptr lets the test see whether the old contents were freed without keeping them alive
  // itself.
  std::weak_ptr<FolderContents> old;
  {
    // Inside this scope the queue ends up as the only owner, so renewing the queue drops the last
    // reference.
    auto previous = std::make_shared<FolderContents>();
    // Pointing tempFolder at a real folder lets the test check that releasing the contents removes
    // it from disk.
    previous->tempFolder = qpath(work);
    previous->records << std::make_shared<ST_OST_FILE>();
    old = previous;
    ExportQueue().set(previous);
  }
  // Without a mailbox the tickedFolders hook yields an empty SaveSelection; the queue is still
  // renewed before that emptiness is reported.
  h.command->OnFileSave();
  EXPECT_EQ(h.prompts.informed(), QStringList{"Please checked the folders containing items."});
  EXPECT_EQ(h.dialogsShown, 0);
  EXPECT_TRUE(old.expired()) << "the old queue was released";
  EXPECT_FALSE(fs::exists(work)) << "releasing it deleted its work folder";
  ASSERT_TRUE(ExportQueue().get());
  EXPECT_TRUE(ExportQueue().get()->records.isEmpty());
  // No conversion started, so the tree was never disabled.
  EXPECT_TRUE(h.tree->isEnabled());
  ExportQueue().clear();
}

TEST(SaveCommand, CancelLeavesAnEmptyQueueAndTheNextSaveWorks) {
  REQUIRE_FIXTURES();
  SaveHarness h(fixturePath("libyal-outlook.pst"));
  ASSERT_TRUE(h.box->opened);
  h.ticked = {"Inbox", "Recovered_Group2"};
  // The harness runs this script through a zero-delay timer once the modal dialog's loop turns.
  h.script = [](CSavetoPstDlg& d) { QTest::mouseClick(d.cancelButton(), Qt::LeftButton); };
  h.command->OnFileSave();
  EXPECT_EQ(h.dialogsShown, 1);
  EXPECT_TRUE(h.prompts.informed().isEmpty()) << "nothing is shown after Cancel";
  ASSERT_TRUE(h.command->saveJob());
  // After Cancel, the command's save job and the queue's records are both empty, and no run is
  // under way.
  expectEmpty(*h.command->saveJob());
  EXPECT_TRUE(ExportQueue().get()->records.isEmpty());
  EXPECT_FALSE(h.busy.load());
  EXPECT_FALSE(h.command->conversionWatch()->isActive());

  fs::path out = testpaths::makeTempDir("saveui-second");
  // The harness reads `script` when each dialog opens, so this replacement drives the second Save.
  h.script = [&](CSavetoPstDlg& d) {
    choose(d.outputTypeList(), "MSG");
    d.savingPathBox()->setText(qpath(out));
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
  };
  h.command->OnFileSave();
  EXPECT_EQ(h.dialogsShown, 2);
  // waitForRunEnd waits for three things: the busy flag cleared, the watch stopped and the tree
  // enabled again, for up to 120 s by default.
  ASSERT_TRUE(h.waitForRunEnd());
  // Each ticked folder gets its own folder under out/Mailvert, and the first item written in it is
  // 1.msg.
  EXPECT_TRUE(fs::exists(out / "Mailvert" / "Inbox" / "1.msg"));
  EXPECT_TRUE(fs::exists(out / "Mailvert" / "Recovered_Group2" / "1.msg"));
  fs::remove_all(out);
  ExportQueue().clear();
}

TEST(SaveCommand, RulesThatRejectEverythingEndWithNoFilesToProcess) {
  REQUIRE_FIXTURES();
  SaveHarness h(fixturePath("libyal-outlook.pst"));
  h.ticked = {"Inbox", "Recovered_Group2"};
  const fs::path out = testpaths::makeTempDir("saveui-nothing");
  h.script = [&](CSavetoPstDlg& d) {
    // An Include rule that no subject matches, so every item is rejected and nothing is queued for
    // conversion.
    saveuitest::clickCheckBox(d.conversionRuleBox());
    addRule(d, h.prompts, "Subject", "Include", "no subject has this");
    d.savingPathBox()->setText(qpath(out));
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
  };
  h.command->OnFileSave();
  EXPECT_EQ(h.prompts.informed(), QStringList{"No files to process."});
  // The ticked folders are still recorded as collected, even though no item in them passed the
  // rule.
  EXPECT_EQ(ExportQueue().get()->collectedFolders, (QList<QString>{"Inbox", "Recovered_Group2"}));
  EXPECT_TRUE(h.tree->isEnabled());
  EXPECT_TRUE(h.list->isEnabled());
  EXPECT_FALSE(h.busy.load());
  EXPECT_FALSE(h.command->conversionWatch()->isActive());
  // fs::is_empty on the output folder shows that the refused run wrote nothing at all.
  EXPECT_TRUE(fs::is_empty(out)) << "nothing is written";
  fs::remove_all(out);
  ExportQueue().clear();
}

// A conversion that ends at once: the tree and the list stay disabled until the watch, which
// starts a second after the conversion, sees the cleared busy flag.
TEST(SaveCommand, TheWatchGivesTheViewsBackAfterTheRun) {
  REQUIRE_FIXTURES();
  SaveHarness h(fixturePath("libyal-outlook.pst"));
  h.ticked = {"Inbox"};
  fs::path out = testpaths::makeTempDir("saveui-watch");
  h.script = [&](CSavetoPstDlg& d) {
    choose(d.outputTypeList(), "EML");
    d.savingPathBox()->setText(qpath(out));
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
  };
  // The window is shown so that the progress bar's isVisible check below is meaningful.
  h.window.show();
  h.command->OnFileSave();
  QElapsedTimer sinceStart;
  sinceStart.start();
  // Straight after OnFileSave both views are disabled: the tree through its hook and the list by
  // the pane object that handles UWM_START_CONVERSION.
  EXPECT_FALSE(h.tree->isEnabled());
  EXPECT_FALSE(h.list->isEnabled());
  EXPECT_FALSE(h.command->conversionWatch()->isActive()) << "the watch starts a second later";
  EXPECT_EQ(h.command->conversionWatch()->interval(), 500);
  EXPECT_EQ(h.command->conversionWatch()->property("timerId").toInt(), 1009);
  // Blocks until the conversion ends; by then the busy flag is cleared but the views are not yet
  // given back.
  h.view->WaitForConversion();
  EXPECT_FALSE(h.busy.load());
  // Polls for up to 10 s; an elapsed time of at least 1000 ms confirms the one-second delay before
  // the watch starts.
  ASSERT_TRUE(waitUntil([&] { return h.tree->isEnabled(); }, 10000));
  EXPECT_GE(sinceStart.elapsed(), 1000);
  EXPECT_TRUE(h.list->isEnabled());
  EXPECT_FALSE(h.command->conversionWatch()->isActive()) << "the watch ends itself";
  EXPECT_FALSE(h.view->progressBar()->isVisible()) << "the bar is hidden after the run";

  // The next Save finds the flag cleared and works again.
  h.command->OnFileSave();
  // This Save reuses the same output folder and the "EML" choice, which the script sets again.
  ASSERT_TRUE(h.waitForRunEnd());
  EXPECT_TRUE(fs::exists(out / "Mailvert" / "Inbox" / "1.eml"));
  EXPECT_TRUE(h.prompts.informed().isEmpty());
  fs::remove_all(out);
  ExportQueue().clear();
}

}  // namespace
