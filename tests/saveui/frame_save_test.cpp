// The Save command in the program's main window: folders ticked in the tree, the save dialog, the
// progress row, the busy refusals while the conversion runs, and the views given back at its end.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "app/commands.h"
#include "app/main_frame.h"
#include "saveflow/collect.h"
#include "saveflow/ui/process_log.h"
#include "saveflow/ui/progress_view.h"
#include "saveflow/ui/save_command.h"
#include "saveflow/ui/save_dialog.h"
#include "saveui_support.h"
#include "support/test_paths.h"
#include "views/form_left_view.h"
#include "views/form_right_view.h"
#include "views/form_top_view.h"
#include "saveflow/ui/processing_dlg.h"

using namespace mailvert;
using namespace saveuitest;
namespace fs = std::filesystem;

namespace {

// Searches depth first through each top-level item and its descendants, and returns the first item
// whose column 0 text equals `text`; returns null when no item matches.
QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& text) {
  std::function<QTreeWidgetItem*(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
    if (item->text(0) == text) return item;
    for (int i = 0; i < item->childCount(); ++i)
      if (auto* found = walk(item->child(i))) return found;
    return nullptr;
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (auto* found = walk(tree->topLevelItem(i))) return found;
  return nullptr;
}

// Runs `script` on the save dialog once it is the active modal window.
void whenSaveDialogShows(std::function<void(CSavetoPstDlg&)> script) {
  // The poll is kept in a shared_ptr that it also captures, so each rescheduled singleShot can
  // call it again. It retries every 10 ms until a CSavetoPstDlg is the active modal widget, then
  // runs the script once.
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [script, poll] {
    if (auto* d = qobject_cast<CSavetoPstDlg*>(QApplication::activeModalWidget())) script(*d);
    else QTimer::singleShot(10, *poll);
  };
  // The first poll waits for the event loop, so it runs inside the modal dialog's loop once the
  // Save command opens it.
  QTimer::singleShot(0, *poll);
}

TEST(FrameSave, TickedFoldersAreSavedWhileTheFrameRefusesWork) {
  REQUIRE_FIXTURES();
  RecordingPrompts prompts;
  CMainFrame frame;
  frame.resize(1200, 800);
  frame.show();
  frame.openMailbox(QString::fromStdString(testpaths::fixture("pst/p2j-2003-noenc-quickquick.pst").string()));
  QTreeWidget* tree = frame.leftView()->tree();
  QTreeWidgetItem* top = findItem(tree, "Top of Personal Folders");
  ASSERT_NE(top, nullptr);
  top->setExpanded(true);
  QTreeWidgetItem* deleted = findItem(tree, "Deleted Items");
  ASSERT_NE(deleted, nullptr);
  deleted->setCheckState(0, Qt::Checked);

  CProgressView* view = frame.saveCommand()->progressView();
  ASSERT_NE(view, nullptr);
  QSemaphore reached, resume;
  std::atomic<int> pieces{0};
  // On the third piece the reporting thread releases `reached` and then blocks on `resume`, which
  // freezes the run halfway so the test can knock on the busy frame.
  view->relay().onPiece = [&](const QString&) {
    if (++pieces == 3) {
      reached.release();
      resume.acquire();  // hold the run while the test knocks on the frame
    }
  };

  fs::path out = testpaths::makeTempDir("saveui-frame");
  QString loadingTitle;
  bool loadingHasStop = true, saveDialogEnabled = true;
  whenSaveDialogShows([&](CSavetoPstDlg& d) {
    // Hold the collection's reading until the Loading dialog has been looked at.
    auto reading = std::make_shared<QSemaphore>();
    // Each folder the collection reads waits on `reading` until the script releases it, which
    // keeps the Loading dialog up while it is inspected.
    d.setCollectionGate([reading](FolderHandle) { reading->acquire(); });
    d.outputTypeList()->setCurrentIndex(d.outputTypeList()->findText("MSG"));
    d.savingPathBox()->setText(QString::fromStdString(out.string()));
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
    const bool shown = waitUntil([] { return qobject_cast<CProcessingDlg*>(QApplication::activeModalWidget()); });
    if (auto* loading = qobject_cast<CProcessingDlg*>(QApplication::activeModalWidget())) {
      loadingTitle = loading->windowTitle();
      loadingHasStop = loading->stopButton()->isVisible();
      // This is true if either dialog button is still enabled; the test expects both to be
      // disabled while loading.
      saveDialogEnabled = d.saveButton()->isEnabled() || d.cancelButton()->isEnabled();
    }
    EXPECT_TRUE(shown);
    reading->release();
  });
  // The checks just below read values the dialog script set, so they depend on that script having
  // run before this trigger returns.
  frame.command(ID_FILE_SAVE)->trigger();
  EXPECT_EQ(loadingTitle, "Retrieving Ost Data . . ");
  EXPECT_FALSE(loadingHasStop);
  EXPECT_FALSE(saveDialogEnabled);

  // First wait until the run is held at the third piece, then until the log shows those pieces,
  // before probing the frame.
  ASSERT_TRUE(waitUntil([&] { return reached.available() > 0; }));
  ASSERT_TRUE(waitUntil([&] { return view->processLog()->pieceCount() >= 3; }));
  EXPECT_TRUE(frame.conversionRunning());
  EXPECT_FALSE(frame.leftView()->isEnabled());
  EXPECT_FALSE(frame.rightView()->topView()->isEnabled());
  EXPECT_GT(frame.rightView()->splitter()->sizes().value(2), 0) << "the progress row is open";
  EXPECT_EQ(frame.rightView()->progressView(), view);
  EXPECT_TRUE(view->stopButton()->isVisible());

  // Drops any earlier messages so that only the three refusals below are counted.
  prompts.takeInformed();
  frame.command(ID_FILE_SAVE)->trigger();
  frame.command(ID_FILE_ADD)->trigger();
  frame.close();
  // Save, Add and closing the window each produce the same busy message, and the close is refused,
  // so the frame stays visible.
  EXPECT_EQ(prompts.takeInformed(), QStringList(3, "Please wait \"Mailvert\" is under process."));
  EXPECT_TRUE(frame.isVisible());
  // Lets the held run carry on to the end of the conversion.
  resume.release();

  // The left view becoming enabled again marks the end of the run; the wait allows up to 60000 ms.
  ASSERT_TRUE(waitUntil([&] { return frame.leftView()->isEnabled(); }, 60000));
  EXPECT_FALSE(frame.conversionRunning());
  EXPECT_TRUE(frame.rightView()->topView()->isEnabled());
  EXPECT_FALSE(frame.saveCommand()->conversionWatch()->isActive());
  // Deleted Items in this fixture yields 20 messages, written as 1.msg to 20.msg under
  // Mailvert/Deleted Items in the chosen folder.
  EXPECT_EQ(view->context().result.written, 20);
  EXPECT_TRUE(view->processLog()->logText().endsWith("20 MSG file(s) saved successfully in MSG."));
  for (int n = 1; n <= 20; ++n)
    EXPECT_TRUE(fs::exists(out / "Mailvert" / "Deleted Items" / (std::to_string(n) + ".msg"))) << n;
  EXPECT_TRUE(prompts.informed().isEmpty()) << prompts.informed().join('|').toStdString();
  fs::remove_all(out);
  // Empties the export queue so later tests do not start with this run's entries.
  ExportQueue().clear();
}

}  // namespace
