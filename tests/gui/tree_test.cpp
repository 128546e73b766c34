// Adding a mailbox: the add dialog, the folder tree with its images, placeholders and lazy
// expansion, the signature messages, and the collection of ticked folders.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <thread>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "app/instance_channel.h"
#include "app/mailvert_app.h"
#include "app/main_frame.h"
#include "gui_support.h"
#include "mailbox/records.h"
#include "saveflow/collect.h"
#include "views/add_ost_dlg.h"
#include "views/form_down_view.h"
#include "views/form_left_view.h"
#include "views/form_right_view.h"
#include "views/form_top_view.h"
#include "views/message_list_model.h"

using namespace mailvert;
using guitest::findItem;
using guitest::GuiTest;

namespace {

std::unique_ptr<CMailvertApp> startApp() {
  auto app = std::make_unique<CMailvertApp>();
  CMailvertApp::Options options;
  options.installPrompts = false;
  EXPECT_TRUE(app->InitInstance(options));
  return app;
}

// Chooses `path` in the open add dialog and presses Add.
void addThroughDialog(CMainFrame* frame, const QString& path) {
  CAddOstFolderDlg* dlg = frame->addDialog();
  ASSERT_NE(dlg, nullptr);
  dlg->setFileChooser([path](QWidget*) { return path; });
  QTest::mouseClick(dlg->browseButton(), Qt::LeftButton);
  QTest::mouseClick(dlg->addButton(), Qt::LeftButton);
}

QStringList childTexts(QTreeWidgetItem* item) {
  QStringList texts;
  for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
  return texts;
}

int image(QTreeWidgetItem* item) { return item->data(0, CFormLeftView::ImageRole).toInt(); }

}  // namespace

TEST_F(GuiTest, AddingAMailboxFillsTheTree) {
  REQUIRE_FIXTURES();
  const QString path = guitest::fixtureMailbox("libyal-outlook.pst");
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  addThroughDialog(frame, path);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame->addDialog(), nullptr) << "the dialog closes after Add";
  EXPECT_EQ(frame->ostPath(), path);
  EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();

  QTreeWidget* tree = frame->leftView()->tree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), path);
  EXPECT_EQ(image(root), 1);
  EXPECT_EQ(frame->leftView()->nodeOf(root), nullptr);
  EXPECT_EQ(root->checkState(0), Qt::Unchecked);  // every item has a check box
  EXPECT_EQ(childTexts(root),
            (QStringList{"Content.Filter", "Top of Personal Folders", "Search Root", "IPM_VIEWS", "IPM_COMMON_VIEWS"}));

  // A folder with sub-folders shows a placeholder until it is expanded.
  QTreeWidgetItem* top = findItem(tree, QStringLiteral("Top of Personal Folders"));
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->childCount(), 1);
  EXPECT_TRUE(top->child(0)->text(0).isEmpty());
  EXPECT_TRUE(top->child(0)->data(0, CFormLeftView::PlaceholderRole).toBool());
  EXPECT_EQ(frame->leftView()->nodeOf(top->child(0)), nullptr);
  ASSERT_NE(frame->leftView()->nodeOf(top), nullptr);
  EXPECT_EQ(frame->leftView()->nodeOf(top)->name, QStringLiteral("Top of Personal Folders"));
  // A folder without sub-folders gets none.
  EXPECT_EQ(findItem(tree, QStringLiteral("Search Root"))->childCount(), 0);

  top->setExpanded(true);
  const QStringList expected = {"Deleted Items", QString::fromUtf8("收件箱"), "Outbox", "Sent Items",
                                "Content.Filter", "Inbox", "Calendar", "Contacts", "Journal", "Notes",
                                "Tasks", "Drafts", "Junk E-mail", "Reminders", "Recovered_Group2"};
  EXPECT_EQ(childTexts(top), expected);

  // Images by name.
  const struct {
    const char* name;
    int image;
  } images[] = {{"Calendar", 0}, {"Contacts", 2}, {"Journal", 3}, {"Notes", 4},
                {"Tasks", 5},    {"Inbox", 1},    {"Drafts", 1},  {"Deleted Items", 1}};
  for (const auto& c : images) {
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < top->childCount(); ++i)
      if (top->child(i)->text(0) == QLatin1String(c.name)) item = top->child(i);
    ASSERT_NE(item, nullptr) << c.name;
    EXPECT_EQ(image(item), c.image) << c.name;
    EXPECT_FALSE(item->icon(0).isNull()) << c.name;
  }

  // Expanding fills once; collapsing and expanding again inserts nothing.
  QTreeWidgetItem* group = findItem(tree, QStringLiteral("Recovered_Group2"));
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->childCount(), 1);
  group->setExpanded(true);
  EXPECT_EQ(childTexts(group), QStringList{"Inbox"});
  group->setExpanded(false);
  group->setExpanded(true);
  top->setExpanded(false);
  top->setExpanded(true);
  EXPECT_EQ(childTexts(group), QStringList{"Inbox"});
  EXPECT_EQ(childTexts(top), expected);
}

// A file that does not open is refused with its cause, and the mailbox that was open stays open:
// its tree, its engine and the folder shown in the list.
TEST_F(GuiTest, AFileThatIsNoMailboxIsRefusedAndTheOpenOneStays) {
  REQUIRE_FIXTURES();
  const QString dir = guitest::tempDir("mailvert-bogus");
  const QString bogus = dir + QStringLiteral("/notes.ost");
  {
    QFile f(bogus);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("This is a text file, not a personal folder file.\n");
  }
  const QString damaged = dir + QStringLiteral("/header-only.pst");
  {
    QFile from(guitest::fixtureMailbox("libyal-outlook.pst"));
    ASSERT_TRUE(from.open(QIODevice::ReadOnly));
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(from.read(512));
  }
  const struct {
    QString path;
    QString message;
    QString cause;  // a piece of the cause
  } cases[] = {
      {bogus, QStringLiteral("Not a valid personal file folder: "), QStringLiteral("signature of an Outlook data file")},
      {dir + QStringLiteral("/missing.ost"), QStringLiteral("Error validating personal file folder signature:"),
       QStringLiteral("No such file or directory")},
      {dir, QStringLiteral("Error validating personal file folder signature:"), QStringLiteral("is a folder")},
      {damaged, QStringLiteral("The mailbox could not be opened."), QStringLiteral("could not be opened as a mailbox")},
  };
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  // Before any mailbox: nothing opens, the tree stays empty.
  addThroughDialog(frame, bogus);
  EXPECT_EQ(frame->leftView()->tree()->topLevelItemCount(), 0);
  EXPECT_EQ(frame->engine(), nullptr);

  const QString good = guitest::fixtureMailbox("tika-various-body-types.pst");
  frame->OnFileAdd();
  addThroughDialog(frame, good);
  QTreeWidget* tree = frame->leftView()->tree();
  findItem(tree, QStringLiteral("Top of Outlook data file"))->setExpanded(true);
  findItem(tree, QStringLiteral("Inbox"))->setExpanded(true);
  tree->setCurrentItem(findItem(tree, QStringLiteral("tmp")));
  CFormTopView* list = frame->rightView()->topView();
  ASSERT_TRUE(guitest::waitFor([&] { return list->model()->rowCount() == 4; }));
  const std::shared_ptr<EngineApi> engine = frame->engine();
  for (const auto& c : cases) {
    prompts.clear();
    if (!frame->addDialog()) frame->OnFileAdd();
    addThroughDialog(frame, c.path);
    EXPECT_EQ(prompts.texts(), QStringList{c.message}) << c.path.toStdString();
    ASSERT_EQ(prompts.causes().size(), 1) << c.path.toStdString();
    EXPECT_TRUE(prompts.causes()[0].contains(c.cause)) << prompts.causes()[0].toStdString();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), good);
    EXPECT_EQ(frame->engine(), engine);
    EXPECT_FALSE(engine->isClosed());
    EXPECT_EQ(list->model()->rowCount(), 4);
  }
}

TEST_F(GuiTest, TheAddDialogAsksForAPath) {
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  CAddOstFolderDlg* dlg = frame->addDialog();
  ASSERT_NE(dlg, nullptr);
  // The path can be typed or pasted as well as browsed.
  EXPECT_TRUE(dlg->pathEdit()->isEnabled());
  EXPECT_FALSE(dlg->pathEdit()->isReadOnly());
  EXPECT_EQ(dlg->browseButton()->text(), QStringLiteral("Browse"));
  EXPECT_EQ(dlg->addButton()->text(), QStringLiteral("Add"));
  EXPECT_EQ(dlg->cancelButton()->text(), QStringLiteral("Cancel"));

  // Add without a path, then Browse chosen, then Browse cancelled: the first path stays.
  QTest::mouseClick(dlg->addButton(), Qt::LeftButton);
  EXPECT_EQ(prompts.texts(), QStringList{"Please select the folder to add."});
  EXPECT_TRUE(dlg->isVisible());
  QStringList answers = {QStringLiteral("/somewhere/first.ost"), QString()};
  dlg->setFileChooser([&](QWidget*) { return answers.takeFirst(); });
  QTest::mouseClick(dlg->browseButton(), Qt::LeftButton);
  QTest::mouseClick(dlg->browseButton(), Qt::LeftButton);
  EXPECT_EQ(prompts.texts(), (QStringList{"Please select the folder to add.", "Please select path."}));
  EXPECT_EQ(dlg->pathEdit()->text(), QStringLiteral("/somewhere/first.ost"));
  EXPECT_EQ(dlg->chosenPath(), QStringLiteral("/somewhere/first.ost"));

  // Cancel adds nothing.
  QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame->addDialog(), nullptr);
  EXPECT_TRUE(frame->ostPath().isEmpty());
  EXPECT_EQ(frame->engine(), nullptr);
}

TEST_F(GuiTest, TickedFoldersAreCollectedInTreeOrder) {
  REQUIRE_FIXTURES();
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  addThroughDialog(frame, guitest::fixtureMailbox("libyal-outlook.pst"));
  CFormLeftView* left = frame->leftView();
  QTreeWidget* tree = left->tree();
  QTreeWidgetItem* root = tree->topLevelItem(0);
  ASSERT_NE(root, nullptr);

  SaveSelection none;
  EXPECT_EQ(left->CollectTickedFolders(none), 0);
  frame->command(32773)->trigger();  // Save
  EXPECT_EQ(prompts.texts(), QStringList{"Please checked the folders containing items."});

  QTreeWidgetItem* top = findItem(tree, QStringLiteral("Top of Personal Folders"));
  top->setExpanded(true);
  QTreeWidgetItem* group = findItem(tree, QStringLiteral("Recovered_Group2"));
  group->setExpanded(true);
  // A ticked grandchild under an unticked child, and two ticked folders further up.
  group->child(0)->setCheckState(0, Qt::Checked);
  findItem(tree, QStringLiteral("Calendar"))->setCheckState(0, Qt::Checked);
  findItem(tree, QStringLiteral("Search Root"))->setCheckState(0, Qt::Checked);
  // The boxes above show that something below is ticked; those folders themselves are not.
  EXPECT_EQ(group->checkState(0), Qt::PartiallyChecked);
  EXPECT_EQ(top->checkState(0), Qt::PartiallyChecked);
  EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
  SaveSelection selection;
  EXPECT_EQ(left->CollectTickedFolders(selection), 3);
  EXPECT_EQ(selection.folderNames, (QStringList{"Calendar", "Inbox", "Search Root"}));
  ASSERT_EQ(selection.folderHandles.size(), 3);
  EXPECT_EQ(selection.folderHandles[1], left->nodeOf(group->child(0))->folder);
  // Each folder's place below the mailbox root: the top of the personal folders is left out.
  ASSERT_EQ(selection.folderPaths.size(), 3);
  QList<QStringList> paths;
  for (const auto& path : selection.folderPaths) {
    QStringList names;
    for (const auto& step : path) names << step.name;
    paths << names;
  }
  EXPECT_EQ(paths, (QList<QStringList>{{"Calendar"}, {"Recovered_Group2", "Inbox"}, {"Search Root"}}));
  EXPECT_EQ(selection.folderPaths[0].back().containerClass, "IPF.Appointment");
  EXPECT_EQ(selection.folderPaths[1].back().folder, selection.folderHandles[1]);
}

TEST_F(GuiTest, AddingASecondMailboxReplacesTheTree) {
  REQUIRE_FIXTURES();
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  addThroughDialog(frame, guitest::fixtureMailbox("tika-various-body-types.pst"));
  CFormLeftView* left = frame->leftView();
  QTreeWidget* tree = left->tree();
  findItem(tree, QStringLiteral("Top of Outlook data file"))->setExpanded(true);
  findItem(tree, QStringLiteral("Inbox"))->setExpanded(true);
  tree->setCurrentItem(findItem(tree, QStringLiteral("tmp")));
  CFormTopView* list = frame->rightView()->topView();
  ASSERT_TRUE(guitest::waitFor([&] { return list->model()->rowCount() == 4; }));
  list->list()->setCurrentIndex(list->list()->model()->index(0, 0));
  CFormDownView* preview = frame->rightView()->downView();
  ASSERT_TRUE(guitest::waitFor([&] { return !preview->subjectLabel()->text().isEmpty(); }));
  std::shared_ptr<EngineApi> firstEngine = frame->engine();

  frame->OnFileAdd();
  const QString second = guitest::fixtureMailbox("pstsdk-sample1.pst");
  addThroughDialog(frame, second);
  EXPECT_NE(frame->engine(), firstEngine);
  EXPECT_TRUE(firstEngine->isClosed());
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), second);
  EXPECT_EQ(CurrentContents().get(), nullptr);
  // The list and the preview show nothing of the old mailbox.
  EXPECT_EQ(list->model()->rowCount(), 0);
  EXPECT_TRUE(preview->subjectLabel()->text().isEmpty());
  EXPECT_TRUE(preview->fromLabel()->text().isEmpty());
}

// A mailbox comes in every way a user tries: typed (or pasted as a file URL) into the add dialog,
// dropped on the window, chosen from the recent files of the File menu, or handed over by a second
// copy of the program. While a conversion runs it is refused.
TEST_F(GuiTest, MailboxesOpenTypedDroppedRecentOrFromASecondCopy) {
  REQUIRE_FIXTURES();
  const QString a = guitest::fixtureMailbox("libyal-outlook.pst");
  const QString b = guitest::fixtureMailbox("tika-various-body-types.pst");
  const QString c = guitest::fixtureMailbox("pstsdk-sample1.pst");
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  QTreeWidget* tree = frame->leftView()->tree();
  auto shown = [&] { return tree->topLevelItemCount() == 1 ? tree->topLevelItem(0)->text(0) : QString(); };

  CAddOstFolderDlg* dlg = frame->addDialog();
  ASSERT_NE(dlg, nullptr);
  dlg->pathEdit()->setFocus();
  QTest::keyClicks(dlg->pathEdit(), QUrl::fromLocalFile(a).toString());
  QTest::mouseClick(dlg->addButton(), Qt::LeftButton);
  EXPECT_EQ(shown(), a);
  EXPECT_EQ(frame->recentFiles(), QStringList{a});

  auto drop = [&](const QString& file) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &dropped);
    QCoreApplication::processEvents();
  };
  drop(b);
  EXPECT_EQ(shown(), b);
  EXPECT_EQ(frame->recentFiles(), (QStringList{b, a}));

  QAction* second = frame->findChild<QAction*>(QStringLiteral("recentFile2"));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->text().endsWith(QFileInfo(a).fileName()));
  second->trigger();
  EXPECT_EQ(shown(), a);
  EXPECT_EQ(frame->recentFiles(), (QStringList{a, b}));

  // A second copy started with a file: the running window opens it.
  bool taken = false;
  std::thread other([&] { taken = InstanceChannel::handOver(CMailvertApp::instanceSocketPath(), c); });
  EXPECT_TRUE(guitest::waitFor([&] { return shown() == c; }));
  other.join();
  EXPECT_TRUE(taken);

  // While a conversion runs nothing else opens.
  prompts.clear();
  frame->setConversionRunning(true);
  drop(b);
  EXPECT_EQ(shown(), c);
  EXPECT_EQ(prompts.texts(), QStringList{"Please wait \"Mailvert\" is under process."});
  frame->setConversionRunning(false);
  EXPECT_TRUE(prompts.causes().isEmpty());
}

// Ticking a folder ticks every sub-folder below it, also those never expanded; the boxes above
// show a part ticked; the root's box ticks (and unticks) the whole mailbox.
TEST_F(GuiTest, TicksCoverSubfolders) {
  REQUIRE_FIXTURES();
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  addThroughDialog(frame, guitest::fixtureMailbox("libyal-outlook.pst"));
  CFormLeftView* left = frame->leftView();
  QTreeWidget* tree = left->tree();
  QTreeWidgetItem* root = tree->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  auto collected = [&] {
    SaveSelection selection;
    left->CollectTickedFolders(selection);
    QStringList names;
    for (const auto& path : selection.folderPaths) {
      QStringList steps;
      for (const auto& step : path) steps << step.name;
      names << steps.join('/');
    }
    return names;
  };

  // A folder never expanded: its whole subtree is read and ticked.
  QTreeWidgetItem* top = findItem(tree, QStringLiteral("Top of Personal Folders"));
  ASSERT_NE(top, nullptr);
  top->setCheckState(0, Qt::Checked);
  const QStringList all = collected();
  // Each folder shows how many items it holds, as the mailbox states it.
  QTreeWidgetItem* inboxItem = nullptr;
  for (int i = 0; i < top->childCount(); ++i)
    if (top->child(i)->text(0) == QStringLiteral("Inbox")) inboxItem = top->child(i);
  ASSERT_NE(inboxItem, nullptr);
  EXPECT_EQ(inboxItem->text(CFormLeftView::CountColumn).toInt(),
            frame->engine()->countFolderMessages(left->nodeOf(inboxItem)->folder, ItemKinds::Every));
  EXPECT_GT(inboxItem->text(CFormLeftView::CountColumn).toInt(), 0);

  EXPECT_TRUE(all.contains("Recovered_Group2/Inbox")) << all.join(", ").toStdString();
  EXPECT_TRUE(all.contains("Recovered_Group2"));
  EXPECT_TRUE(all.contains("Calendar"));
  QTreeWidgetItem* group = findItem(tree, QStringLiteral("Recovered_Group2"));
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->childCount(), 1);
  EXPECT_EQ(group->child(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked) << "folders beside the top stay unticked";

  // One sub-folder unticked: it alone leaves the save; the boxes above it show a part.
  group->child(0)->setCheckState(0, Qt::Unchecked);
  QStringList expected = all;
  expected.removeAll("Recovered_Group2/Inbox");
  EXPECT_EQ(collected(), expected);
  EXPECT_EQ(group->checkState(0), Qt::PartiallyChecked);
  EXPECT_EQ(top->checkState(0), Qt::PartiallyChecked);

  // The root: everything, then nothing.
  root->setCheckState(0, Qt::Checked);
  int folders = 0;
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if (left->nodeOf(*it)) {
      ++folders;
      EXPECT_EQ((*it)->checkState(0), Qt::Checked) << (*it)->text(0).toStdString();
    }
  EXPECT_EQ(collected().size(), folders);
  EXPECT_GT(folders, all.size());
  root->setCheckState(0, Qt::Unchecked);
  EXPECT_TRUE(collected().isEmpty());
  EXPECT_EQ(top->checkState(0), Qt::Unchecked);
}
