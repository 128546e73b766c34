// Selecting a folder: the Loading dialog, the worker-thread reading, the rows, and what happens
// when a reading fails or a second selection comes while one runs.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QSplitter>
#include <QTreeWidget>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/mailvert_app.h"
#include "app/qt_prompts.h"
#include "app/main_frame.h"
#include "gui_support.h"
#include "mailbox/engine_api.h"
#include "mailbox/records.h"
#include "views/add_ost_dlg.h"
#include "views/form_left_view.h"
#include "views/form_right_view.h"
#include "views/form_top_view.h"
#include "views/message_list_model.h"
#include "saveflow/ui/processing_dlg.h"

using namespace mailvert;
using guitest::findItem;
using guitest::GuiTest;

namespace {

struct Session {
  std::unique_ptr<CMailvertApp> app;
  CMainFrame* frame = nullptr;
  CFormLeftView* left = nullptr;
  QTreeWidget* tree = nullptr;
  CFormTopView* list = nullptr;
};

Session open(const QString& mailbox) {
  Session s;
  s.app = std::make_unique<CMailvertApp>();
  CMailvertApp::Options options;
  options.installPrompts = false;
  options.mailboxPath = mailbox;
  EXPECT_TRUE(s.app->InitInstance(options));
  s.frame = s.app->mainFrame();
  s.left = s.frame->leftView();
  s.tree = s.left->tree();
  s.list = s.frame->rightView()->topView();
  return s;
}

QTreeWidgetItem* expandTo(QTreeWidget* tree, const QStringList& path) {
  QTreeWidgetItem* item = nullptr;
  for (const QString& name : path) {
    item = findItem(tree, name);
    if (!item) return nullptr;
    item->setExpanded(true);
  }
  return item;
}

// A gate a reading waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool reached = false;
  void wait() {
    std::unique_lock lock(mutex);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  bool hasReached() {
    std::lock_guard lock(mutex);
    return reached;
  }
};

QStringList subjects(CFormTopView* list) {
  QStringList out;
  for (int r = 0; r < list->model()->rowCount(); ++r) out << list->model()->row(r)->subject;
  return out;
}

bool modalLeft() { return QApplication::activeModalWidget() != nullptr; }

}  // namespace

TEST_F(GuiTest, SelectingAFolderShowsTheLoadingDialogThenTheRows) {
  REQUIRE_FIXTURES();
  Session s = open(guitest::fixtureMailbox("p2j-2003-noenc-quickquick.pst"));
  QTreeWidgetItem* deleted = expandTo(s.tree, {"Top of Personal Folders", "Deleted Items"});
  ASSERT_NE(deleted, nullptr);

  s.tree->setCurrentItem(deleted);
  QPointer<CProcessingDlg> dlg = s.left->loadingDialog();
  ASSERT_FALSE(dlg.isNull());
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Loading..."));
  EXPECT_TRUE(dlg->stopButton()->isVisible());
  EXPECT_EQ(dlg->stopButton()->text(), QStringLiteral("Stop"));
  EXPECT_EQ(dlg->progressBar()->maximum(), 0);  // marquee
  EXPECT_EQ(QApplication::activeModalWidget(), dlg.data());
  // Escape and a close request leave it open.
  QTest::keyClick(dlg.data(), Qt::Key_Escape);
  dlg->close();
  EXPECT_TRUE(dlg->isVisible());

  ASSERT_TRUE(guitest::waitFor([&] { return s.list->model()->rowCount() == 20; }, 20000));
  ASSERT_TRUE(guitest::waitFor([&] { return dlg.isNull(); }, 3000)) << "the dialog closes after the load";
  EXPECT_FALSE(modalLeft());
  EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();

  std::shared_ptr<FolderContents> contents = CurrentContents().get();
  ASSERT_NE(contents, nullptr);
  ASSERT_EQ(contents->rows.size(), 20);
  EXPECT_EQ(contents->rows.first().number, 1);
  EXPECT_EQ(contents->rows.last().number, 20);
  // Rows in folder order, with their texts.
  EXPECT_EQ(s.list->model()->index(0, MessageListModel::Subject).data().toString(),
            QStringLiteral("Welcome to Microsoft Outlook 2000!"));
  EXPECT_EQ(s.list->model()->index(1, MessageListModel::Attachment).data().toString(), QStringLiteral("9"));
  EXPECT_EQ(s.list->model()->index(19, MessageListModel::EmlPath).data().toString(), QStringLiteral("20"));

  // A folder without e-mails empties the list; the first folder, selected again, is read anew.
  s.tree->setCurrentItem(findItem(s.tree, QStringLiteral("Search Root")));
  ASSERT_TRUE(guitest::waitFor([&] { return s.list->model()->rowCount() == 0 && !s.left->loadingDialog(); }, 5000));
  ASSERT_NE(CurrentContents().get(), nullptr);
  EXPECT_TRUE(CurrentContents().get()->rows.isEmpty());
  s.tree->setCurrentItem(deleted);
  ASSERT_TRUE(guitest::waitFor([&] { return s.list->model()->rowCount() == 20; }, 20000));
  EXPECT_NE(CurrentContents().get(), contents);
  EXPECT_EQ(CurrentContents().get()->rows.size(), 20);
}

TEST_F(GuiTest, TheRootItemLoadsNothing) {
  REQUIRE_FIXTURES();
  Session s = open(guitest::fixtureMailbox("pstsdk-sample1.pst"));
  QTreeWidgetItem* sample = expandTo(s.tree, {"Top of Outlook data file", "Sample1"});
  ASSERT_NE(sample, nullptr);
  s.tree->setCurrentItem(sample);
  ASSERT_TRUE(guitest::waitFor([&] { return s.list->model()->rowCount() == 1 && !s.left->loadingDialog(); }));
  std::shared_ptr<FolderContents> before = CurrentContents().get();
  s.tree->setCurrentItem(s.tree->topLevelItem(0));
  EXPECT_NE(s.left->loadingDialog(), nullptr);
  ASSERT_TRUE(guitest::waitFor([&] { return !s.left->loadingDialog(); }, 5000));
  EXPECT_EQ(CurrentContents().get(), before);
  EXPECT_EQ(s.list->model()->rowCount(), 1);
}

TEST_F(GuiTest, AFailedLoadIsReportedAndTheDialogCloses) {
  REQUIRE_FIXTURES();
  Session s = open(guitest::fixtureMailbox("p2j-2003-noenc-quickquick.pst"));
  QTreeWidgetItem* deleted = expandTo(s.tree, {"Top of Personal Folders", "Deleted Items"});
  ASSERT_NE(deleted, nullptr);
  // The engine reads the folder, then the disk gives out: a fault no mailbox file can cause.
  s.left->loader().setReader([](EngineApi& engine, FolderContents* contents, FolderHandle folder) -> bool {
    engine.ReadFolderMessages(contents, folder);
    contents->records.resize(7);
    throw std::runtime_error("No space left on device");
  });
  s.tree->setCurrentItem(deleted);
  ASSERT_TRUE(guitest::waitFor([&] { return !prompts.texts().isEmpty(); }, 20000));
  ASSERT_TRUE(guitest::waitFor([&] { return !s.left->loadingDialog(); }, 3000)) << "the Loading dialog stays";
  EXPECT_FALSE(modalLeft());
  ASSERT_EQ(prompts.texts().size(), 1);
  const QString text = prompts.texts().first();
  EXPECT_TRUE(text.contains(QStringLiteral("\"Deleted Items\""))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("No space left on device"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("7 message(s)"))) << text.toStdString();
  // What was read before the failure is listed; the window takes input again.
  EXPECT_EQ(s.list->model()->rowCount(), 7);
  EXPECT_TRUE(s.frame->isEnabled());
  EXPECT_TRUE(s.left->isEnabled());

  // The next selection works as usual.
  prompts.clear();
  s.left->loader().setReader(nullptr);
  s.tree->setCurrentItem(findItem(s.tree, QStringLiteral("Search Root")));
  s.tree->setCurrentItem(deleted);
  ASSERT_TRUE(guitest::waitFor([&] { return s.list->model()->rowCount() == 20 && !s.left->loadingDialog(); }, 20000));
  EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(GuiTest, ASecondSelectionWhileALoadRunsDoesNotMixTheFolders) {
  REQUIRE_FIXTURES();
  Session s = open(guitest::fixtureMailbox("libyal-outlook.pst"));
  QTreeWidgetItem* inbox = expandTo(s.tree, {"Top of Personal Folders", "Inbox"});
  QTreeWidgetItem* group = findItem(s.tree, QStringLiteral("Recovered_Group2"));
  ASSERT_NE(inbox, nullptr);
  ASSERT_NE(group, nullptr);

  // The first reading is held at its end until the second selection has been made.
  Gate gate;
  std::atomic<int> readings{0};
  std::mutex seenMutex;
  QList<std::pair<FolderContents*, FolderHandle>> seen;  // what each reading read, in order
  s.left->loader().setReader([&](EngineApi& engine, FolderContents* contents, FolderHandle folder) {
    {
      std::lock_guard lock(seenMutex);
      seen.append({contents, folder});
    }
    const bool ok = engine.ReadFolderMessages(contents, folder);
    if (readings.fetch_add(1) == 0) gate.wait();
    return ok;
  });
  int published = 0;
  int finished = 0;
  QObject::connect(s.left, &CFormLeftView::folderLoadFinished, s.left, [&](bool p) {
    ++finished;
    published += p;
  });

  s.tree->setCurrentItem(inbox);
  QPointer<CProcessingDlg> first = s.left->loadingDialog();
  ASSERT_TRUE(guitest::waitFor([&] { return gate.hasReached(); }, 20000));
  // Stop closes the first dialog while its reading goes on; then another folder is chosen, and a
  // third one before the second has even started.
  QTest::mouseClick(first->stopButton(), Qt::LeftButton);
  ASSERT_TRUE(guitest::waitFor([&] { return first.isNull(); }, 2000));
  s.tree->setCurrentItem(findItem(s.tree, QStringLiteral("Calendar")));
  QPointer<CProcessingDlg> dropped = s.left->loadingDialog();
  s.tree->setCurrentItem(group);
  QPointer<CProcessingDlg> last = s.left->loadingDialog();
  ASSERT_TRUE(guitest::waitFor([&] { return dropped.isNull(); }, 2000)) << "a dropped request closes its dialog";
  gate.release();

  ASSERT_TRUE(guitest::waitFor([&] { return last.isNull() && finished == 2; }, 20000));
  EXPECT_EQ(readings.load(), 2) << "the waiting request was dropped, not read";
  EXPECT_EQ(published, 1) << "only the newest reading is shown";
  std::shared_ptr<FolderContents> contents = CurrentContents().get();
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(subjects(s.list).size(), contents->records.size());
  ASSERT_EQ(s.list->model()->contents(), contents);
  // The reading shown is the second one, of Recovered_Group2; the Inbox's was dropped.
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen[0].second, s.left->nodeOf(inbox)->folder);
  EXPECT_EQ(seen[1].second, s.left->nodeOf(group)->folder);
  EXPECT_EQ(contents.get(), seen[1].first);
  EXPECT_EQ(contents->records.size(), 1);
  EXPECT_FALSE(modalLeft());
}

TEST_F(GuiTest, TheLoadingDialogClosesHalfASecondAfterItsEvent) {
  auto event = std::make_shared<WaitEvent>();
  QWidget owner;
  cWaitDlgThread wait;
  wait.showStop = false;
  wait.caption = QStringLiteral("Retrieving Ost Data . . ");
  QPointer<CProcessingDlg> dlg = wait.start(event, &owner);
  ASSERT_FALSE(dlg.isNull());
  // Without Stop, the caption is the title and the bar is wider.
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Retrieving Ost Data . . "));
  EXPECT_FALSE(dlg->stopButton()->isVisible());
  QElapsedTimer clock;
  clock.start();
  std::thread([event] { event->set(); }).join();  // from another thread
  ASSERT_TRUE(guitest::waitFor([&] { return dlg.isNull(); }, 3000));
  EXPECT_GE(clock.elapsed(), 450);

  // An event set before the dialog starts still gives the dialog its half second.
  QPointer<CProcessingDlg> late = wait.start(event, &owner);
  ASSERT_FALSE(late.isNull());
  EXPECT_TRUE(late->isVisible());
  ASSERT_TRUE(guitest::waitFor([&] { return late.isNull(); }, 3000));
}

TEST_F(GuiTest, AFailureBoxOutlivesTheLoadingDialog) {
  REQUIRE_FIXTURES();
  Session s = open(guitest::fixtureMailbox("pstsdk-sample1.pst"));
  QTreeWidgetItem* sample = expandTo(s.tree, {"Top of Outlook data file", "Sample1"});
  ASSERT_NE(sample, nullptr);
  // The real message boxes this time, answered by the test once the Loading dialog is gone.
  QtPrompts boxes(s.frame);
  setPrompts(&boxes);
  s.left->loader().setReader([](EngineApi&, FolderContents*, FolderHandle) -> bool {
    throw std::runtime_error("Input/output error");
  });
  bool found = false;
  bool answered = false;
  bool loadingGoneWhenAnswered = false;
  QPointer<QWidget> boxParent;
  QString boxText;
  QPointer<CProcessingDlg> loading;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (found) return;
    if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      found = true;
      boxParent = b->parentWidget();
      boxText = b->text();
      // Answered well after the Loading dialog has closed; a box owned by that dialog would be
      // gone by then.
      QTimer::singleShot(1200, b, [&, b] {
        answered = true;
        loadingGoneWhenAnswered = loading.isNull();
        b->accept();
      });
    }
  });
  poll.start(20);
  s.tree->setCurrentItem(sample);
  loading = s.left->loadingDialog();
  ASSERT_TRUE(guitest::waitFor([&] { return answered; }, 10000));
  EXPECT_TRUE(found);
  EXPECT_EQ(boxParent.data(), static_cast<QWidget*>(s.frame));
  EXPECT_TRUE(boxText.contains(QStringLiteral("Input/output error"))) << boxText.toStdString();
  EXPECT_TRUE(loadingGoneWhenAnswered);
  ASSERT_TRUE(guitest::waitFor([&] { return !modalLeft(); }, 3000));
  setPrompts(&prompts);
}
