// The message list beyond e-mail, and folders larger than the first slice of rows: calendar,
// contact and task items with their icons and the fields their preview shows; rows that show
// before the folder has been read to its end, a sort made meanwhile, and the preview of a row read
// whole on demand.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/mailvert_app.h"
#include "app/main_frame.h"
#include "gui_support.h"
#include "mailbox/records.h"
#include "saveflow/ui/processing_dlg.h"
#include "support/test_paths.h"
#include "views/add_ost_dlg.h"
#include "views/form_down_view.h"
#include "views/form_left_view.h"
#include "views/form_right_view.h"
#include "views/form_top_view.h"
#include "views/message_list_model.h"

using namespace mailvert;
using guitest::findItem;
using guitest::GuiTest;
namespace fs = std::filesystem;

namespace {

// Writes the mailbox `json` describes with the fixture generator; empty when it is not built.
QString makeMailbox(const std::string& json, const char* name) {
  const fs::path tool = testpaths::binaryDir() / "tools" / "mailvert-fixture";
  if (!fs::exists(tool)) return {};
  const fs::path dir = QDir(guitest::tempDir(name)).filesystemAbsolutePath();
  std::ofstream(dir / "source.json") << json;
  const fs::path out = dir / "source.pst";
  if (testpaths::runCommand(testpaths::shellQuote(tool.string()) + " " + testpaths::shellQuote((dir / "source.json").string()) +
                            " " + testpaths::shellQuote(out.string()) + " >/dev/null") != 0)
    return {};
  return QString::fromStdString(out.string());
}

std::unique_ptr<CMailvertApp> start(const QString& mailbox) {
  auto app = std::make_unique<CMailvertApp>();
  CMailvertApp::Options options;
  options.installPrompts = false;
  options.mailboxPath = mailbox;
  EXPECT_TRUE(app->InitInstance(options));
  if (CAddOstFolderDlg* dlg = app->mainFrame()->addDialog()) dlg->close();
  return app;
}

// The folder item named `name`, the levels above it expanded (folders come in as they are opened).
QTreeWidgetItem* folderItem(QTreeWidget* tree, const QString& name) {
  for (int pass = 0; pass < 4; ++pass) {
    if (QTreeWidgetItem* item = findItem(tree, name)) return item;
    QTreeWidgetItemIterator it(tree);
    QList<QTreeWidgetItem*> all;
    for (; *it; ++it) all << *it;
    for (QTreeWidgetItem* item : all) item->setExpanded(true);
  }
  return findItem(tree, name);
}

void selectRow(CFormTopView* top, int row) {
  top->list()->selectionModel()->select(top->list()->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QString field(CFormDownView* down, const QString& caption) {
  for (const auto& [c, text] : down->itemFields())
    if (c == caption) return text;
  return QStringLiteral("<none>");
}

const char* kItems = R"({
  "folders": [
    {"name": "Calendar", "class": "IPF.Appointment", "messages": [
      {"class": "IPM.Appointment", "subject": "Press check",
       "sender": {"name": "Martin Kowalski", "address": "martin@example.net"},
       "recipients": [{"name": "Anna Berg", "address": "anna@example.com"}],
       "appointment": {"start": "2025-03-20T09:00:00Z", "end": "2025-03-20T10:30:00Z", "location": "Hall B"}},
      {"class": "IPM.Schedule.Meeting.Request", "subject": "Planning",
       "appointment": {"start": "2025-03-21T09:00:00Z", "end": "2025-03-21T10:00:00Z"}}
    ]},
    {"name": "Contacts", "class": "IPF.Contact", "messages": [
      {"class": "IPM.Contact", "contact": {"given_name": "Anna", "surname": "Berg", "email": "anna@example.com",
       "company": "Berg Print", "business_phone": "+49 30 1234", "mobile_phone": "+49 170 5678"}}
    ]},
    {"name": "Tasks", "class": "IPF.Task", "messages": [
      {"class": "IPM.Task", "subject": "Send the proofs", "named": [
        {"set": "PSETID_Task", "id": "0x8105", "type": "time", "value": "2025-04-01T12:00:00Z"},
        {"set": "PSETID_Task", "id": "0x8101", "type": "long", "value": 1}]}
    ]}
  ]
})";

}  // namespace

TEST_F(GuiTest, CalendarContactAndTaskFoldersListTheirItemsWithTheirFields) {
  const QString mailbox = makeMailbox(kItems, "items");
  if (mailbox.isEmpty()) GTEST_SKIP() << "mailvert-fixture not built";
  auto app = start(mailbox);
  CMainFrame* frame = app->mainFrame();
  QTreeWidget* tree = frame->leftView()->tree();
  CFormTopView* top = frame->rightView()->topView();
  CFormDownView* down = frame->rightView()->downView();
  MessageListModel* model = top->model();

  struct Case {
    const char* folder;
    int rows;
    const char* iconClass;  // the class whose icon every row shows
    QList<std::pair<QString, QString>> fields;  // of the first row: caption and a part of its text
  };
  const Case cases[] = {
      {"Calendar", 2, "IPM.Appointment",
       {{"When", "2025"}, {"Where", "Hall B"}, {"Organizer", "Martin Kowalski"}, {"Attendees", "Anna Berg"}}},
      {"Contacts", 1, "IPM.Contact",
       {{"Name", "Anna Berg"}, {"E-mail", "anna@example.com"}, {"Phone", "+49 170 5678"}, {"Company", "Berg Print"}}},
      {"Tasks", 1, "IPM.Task", {{"Due", "2025"}, {"Status", "In progress"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    QTreeWidgetItem* item = folderItem(tree, QString::fromLatin1(c.folder));
    ASSERT_NE(item, nullptr);
    tree->setCurrentItem(item);
    ASSERT_TRUE(guitest::waitFor([&] { return model->rowCount() == c.rows && !frame->leftView()->loadingDialog(); }, 20000))
        << model->rowCount();
    const qint64 kind = model->kindIcon(QString::fromLatin1(c.iconClass)).cacheKey();
    EXPECT_NE(kind, model->kindIcon(QStringLiteral("IPM.Note")).cacheKey());
    for (int row = 0; row < c.rows; ++row)
      EXPECT_EQ(model->index(row, MessageListModel::From).data(Qt::DecorationRole).value<QIcon>().cacheKey(), kind) << row;

    selectRow(top, 0);
    ASSERT_TRUE(guitest::waitFor([&] { return !down->itemFields().isEmpty(); }, 10000));
    for (const auto& [caption, part] : c.fields)
      EXPECT_TRUE(field(down, caption).contains(part)) << caption.toStdString() << ": " << field(down, caption).toStdString();
    // The fields stand in for sender and recipients.
    EXPECT_FALSE(down->fromLabel()->isVisible());
    top->list()->clearSelection();
  }
}

TEST_F(GuiTest, ALargeFolderShowsItsFirstRowsAtOnceAndEndsWithEveryRowInSortOrder) {
  constexpr int kCount = 1500;
  const QString mailbox = makeMailbox(R"({"folders": [{"name": "Bulk", "messages": [
      {"subject": "Newsletter {n:04}", "repeat": 1500, "repeat_step": 3600, "delivered": "2024-01-01T00:00:00Z",
       "body": "Issue number {n}", "sender": {"name": "Press", "address": "press@example.com"}}]}]})",
                                      "bulk");
  if (mailbox.isEmpty()) GTEST_SKIP() << "mailvert-fixture not built";
  auto app = start(mailbox);
  CMainFrame* frame = app->mainFrame();
  CFormLeftView* left = frame->leftView();
  CFormTopView* top = frame->rightView()->topView();
  CFormDownView* down = frame->rightView()->downView();

  // The reading is held after its first slice until the test lets it go on.
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  left->loader().setSliceHook([&](int) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return go; });
  });
  auto release = [&] {
    std::lock_guard lock(mutex);
    go = true;
    cv.notify_all();
  };

  left->tree()->setCurrentItem(folderItem(left->tree(), QStringLiteral("Bulk")));
  ASSERT_TRUE(guitest::waitFor([&] { return top->model()->rowCount() > 0 && !left->loadingDialog(); }, 20000));
  // The first rows are there, the window takes input, and the list says the rest is coming.
  EXPECT_EQ(top->model()->rowCount(), FolderLoader::kFirstRows);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(top->loadingLabel()->isVisibleTo(top));
  EXPECT_TRUE(top->loadingLabel()->text().contains(QStringLiteral("1,500"))) << top->loadingLabel()->text().toStdString();

  // A row chosen now is read whole for the preview.
  selectRow(top, 41);
  ASSERT_TRUE(guitest::waitFor([&] { return down->shownRecord() != nullptr; }, 10000));
  EXPECT_EQ(down->subjectLabel()->text(), QStringLiteral("Newsletter 0042"));
  EXPECT_EQ(down->shownRecord()->body, QStringLiteral("Issue number 42"));
  EXPECT_TRUE(CurrentContents().get()->records.at(41)->body.isEmpty()) << "the row itself stays light";

  // Sorted by subject, newest first, while most rows have still to come.
  top->list()->header()->setSortIndicator(MessageListModel::Subject, Qt::DescendingOrder);
  release();
  ASSERT_TRUE(guitest::waitFor([&] { return top->model()->rowCount() == kCount && !top->loadingLabel()->isVisibleTo(top); }, 60000));
  EXPECT_FALSE(left->loadInProgress());

  std::shared_ptr<FolderContents> contents = CurrentContents().get();
  ASSERT_EQ(contents->records.size(), kCount);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(contents->records.at(i)->number, QString::number(i + 1)) << i;
  QAbstractItemModel* shown = top->list()->model();
  ASSERT_EQ(shown->rowCount(), kCount);
  for (int row = 0; row < kCount; ++row)
    ASSERT_EQ(shown->index(row, MessageListModel::Subject).data().toString(),
              QStringLiteral("Newsletter %1").arg(kCount - row, 4, 10, QLatin1Char('0')))
        << row;

  // Leaving the folder for another one and back reads it anew.
  left->loader().setSliceHook(nullptr);
  left->tree()->setCurrentItem(left->tree()->topLevelItem(0));
  left->tree()->setCurrentItem(folderItem(left->tree(), QStringLiteral("Bulk")));
  ASSERT_TRUE(guitest::waitFor([&] { return CurrentContents().get() != contents && top->model()->rowCount() == kCount; }, 60000));
}
