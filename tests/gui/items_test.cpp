// The message list beyond e-mail, and folders larger than the first slice of rows: calendar,
// contact and task items with their icons and the fields their preview shows; rows that show
// before the folder has been read to its end, a sort made meanwhile, and the preview of a row read
// whole on demand.
#include <QApplication>
#include <QCollator>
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
#include "mailbox/engine_api.h"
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
  // Without the fixture generator the result is empty and each test skips.
  const fs::path tool = testpaths::binaryDir() / "tools" / "mailvert-fixture";
  if (!fs::exists(tool)) return {};
  const fs::path dir = QDir(guitest::tempDir(name)).filesystemAbsolutePath();
  // The temporary ofstream is flushed and closed at the end of this statement, before the
  // generator reads the file.
  std::ofstream(dir / "source.json") << json;
  const fs::path out = dir / "source.pst";
  // Every path is shell-quoted, output is discarded, and a non-zero exit gives an empty result.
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
  // Any add-mailbox dialog the frame opened is closed so it does not stand over the test.
  if (CAddOstFolderDlg* dlg = app->mainFrame()->addDialog()) dlg->close();
  return app;
}

// The folder item named `name`, the levels above it expanded (folders come in as they are opened).
QTreeWidgetItem* folderItem(QTreeWidget* tree, const QString& name) {
  // Each pass expands every item found so far, so folders that appear under newly expanded ones
  // are searched in the next pass.
  for (int pass = 0; pass < 4; ++pass) {
    if (QTreeWidgetItem* item = findItem(tree, name)) return item;
    QTreeWidgetItemIterator it(tree);
    QList<QTreeWidgetItem*> all;
    // Items are collected first and expanded afterwards, because expanding can add items while the
    // iterator is still walking the tree.
    for (; *it; ++it) all << *it;
    for (QTreeWidgetItem* item : all) item->setExpanded(true);
  }
  return findItem(tree, name);
}

void selectRow(CFormTopView* top, int row) {
  // ClearAndSelect with Rows replaces any earlier selection with the whole row.
  top->list()->selectionModel()->select(top->list()->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QString field(CFormDownView* down, const QString& caption) {
  for (const auto& [c, text] : down->itemFields())
    if (c == caption) return text;
  // A caption the preview lacks yields a text that fails the contains check and shows up in the
  // failure message.
  return QStringLiteral("<none>");
}

// Two calendar items (an appointment and a meeting request), one contact and one task with two
// named properties.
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
    // Waits until the expected row count is there and the loading dialog has gone.
    ASSERT_TRUE(guitest::waitFor([&] { return model->rowCount() == c.rows && !frame->leftView()->loadingDialog(); }, 20000))
        << model->rowCount();
    // The cache key identifies the icon. It must differ from the plain-mail icon for the check to
    // mean anything, and every row, including the meeting request, must carry it.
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
    // Leaves no row selected for the next folder.
    top->list()->clearSelection();
  }
}

TEST_F(GuiTest, ALargeFolderShowsItsFirstRowsAtOnceAndEndsWithEveryRowInSortOrder) {
  // Matches repeat in the JSON.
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
  // Every call to the hook waits until go holds. The predicate form copes with spurious wakeups,
  // and once go is released later slices pass straight through.
  left->loader().setSliceHook([&](int) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return go; });
  });
  // Sets go under the lock before notifying, so a waiter cannot miss the change.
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
  // The pending total is shown with a group separator.
  EXPECT_TRUE(top->loadingLabel()->text().contains(QStringLiteral("1,500"))) << top->loadingLabel()->text().toStdString();

  // A row chosen now is read whole for the preview.
  selectRow(top, 41);
  ASSERT_TRUE(guitest::waitFor([&] { return down->shownRecord() != nullptr; }, 10000));
  EXPECT_EQ(down->subjectLabel()->text(), QStringLiteral("Newsletter 0042"));
  EXPECT_EQ(down->shownRecord()->body, QStringLiteral("Issue number 42"));
  EXPECT_TRUE(CurrentContents().get()->records.isEmpty()) << "the rows stay light: no record is kept";

  // Sorted by subject, newest first, while most rows have still to come.
  top->list()->header()->setSortIndicator(MessageListModel::Subject, Qt::DescendingOrder);
  release();
  ASSERT_TRUE(guitest::waitFor([&] { return top->model()->rowCount() == kCount && !top->loadingLabel()->isVisibleTo(top); }, 60000));
  EXPECT_FALSE(left->loadInProgress());

  std::shared_ptr<FolderContents> contents = CurrentContents().get();
  ASSERT_EQ(contents->rows.size(), kCount);
  // The stored rows keep reading order, numbered from 1; only the view is sorted.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(contents->rows.at(i).number, i + 1) << i;
  QAbstractItemModel* shown = top->list()->model();
  ASSERT_EQ(shown->rowCount(), kCount);
  // Descending by subject puts Newsletter 1500 at row 0 and Newsletter 0001 at row 1499, hence
  // kCount - row.
  for (int row = 0; row < kCount; ++row)
    ASSERT_EQ(shown->index(row, MessageListModel::Subject).data().toString(),
              QStringLiteral("Newsletter %1").arg(kCount - row, 4, 10, QLatin1Char('0')))
        << row;

  // Leaving the folder for another one and back reads it anew.
  left->loader().setSliceHook(nullptr);
  left->tree()->setCurrentItem(left->tree()->topLevelItem(0));
  left->tree()->setCurrentItem(folderItem(left->tree(), QStringLiteral("Bulk")));
  // A new contents object means the folder was read again rather than reused.
  ASSERT_TRUE(guitest::waitFor([&] { return CurrentContents().get() != contents && top->model()->rowCount() == kCount; }, 60000));
}

// The list keeps light rows, not records: sorted by any column, in either order, every row still
// shows its own item (its texts, date and attachment count as a whole reading of the same item
// gives them) and the rows are in that column's order. Three kinds of mail are interleaved in
// time, so that no column's order is another's.
TEST_F(GuiTest, EveryColumnSortsTheLightRowsAndEachRowShowsItsOwnItem) {
  // Three series interleaved in time: 180 invoices every two hours, 180 agendas daily with one
  // attachment, and 90 minutes hourly with two attachments, 450 items in all.
  const QString mailbox = makeMailbox(R"({"folders": [{"name": "Mixed", "messages": [
      {"subject": "Invoice {n:03}", "repeat": 180, "repeat_step": 7200, "delivered": "2023-01-01T00:00:00Z",
       "sender": {"name": "Zed Ames", "address": "zed@example.com"},
       "recipients": [{"name": "Carol Diaz", "address": "carol@example.com"}], "body": "Invoice {n}"},
      {"subject": "agenda {n}", "repeat": 180, "repeat_step": 86400, "delivered": "2022-06-01T12:00:00Z",
       "sender": {"name": "alice Brown", "address": "alice@example.com"},
       "recipients": [{"name": "Bob Stone", "address": "bob@example.com"}], "body": "Agenda {n}",
       "attachments": [{"name": "agenda.txt", "text": "item {n}"}]},
      {"subject": "Minutes {n:02}", "repeat": 90, "repeat_step": 3600, "delivered": "2023-01-02T06:30:00Z",
       "sender": {"name": "Mia Otto", "address": "mia@example.com"},
       "recipients": [{"name": "anna Berg", "address": "anna@example.com"}], "body": "Minutes {n}",
       "attachments": [{"name": "a.txt", "text": "a"}, {"name": "b.txt", "text": "b"}]}]}]})",
                                      "light-rows");
  if (mailbox.isEmpty()) GTEST_SKIP() << "mailvert-fixture not built";
  constexpr int kCount = 450;
  auto app = start(mailbox);
  CMainFrame* frame = app->mainFrame();
  CFormLeftView* left = frame->leftView();
  CFormTopView* top = frame->rightView()->topView();
  QTreeWidgetItem* item = folderItem(left->tree(), QStringLiteral("Mixed"));
  ASSERT_NE(item, nullptr);
  left->tree()->setCurrentItem(item);
  ASSERT_TRUE(guitest::waitFor([&] { return top->model()->rowCount() == kCount && !top->loadingLabel()->isVisibleTo(top); }, 60000));
  std::shared_ptr<FolderContents> contents = CurrentContents().get();
  ASSERT_TRUE(contents);
  EXPECT_TRUE(contents->records.isEmpty()) << "the list holds rows, not records";

  // The same items read whole, by their keys.
  FolderContents whole;
  // The same folder read whole, as the reference each shown row is checked against.
  ASSERT_TRUE(frame->engine()->ReadFolderMessages(&whole, left->nodeOf(item)->folder, ReadScope::Whole, ItemKinds::Every));
  ASSERT_EQ(whole.records.size(), kCount);
  QHash<QString, std::shared_ptr<ST_OST_FILE>> byKey;
  // Keyed by number, which the EmlPath column shows (see below).
  for (const auto& r : whole.records) byKey.insert(r->number, r);

  // Case-insensitive and numeric, so "Invoice 010" sorts after "Invoice 009"; the texts are
  // lowered as well before comparing.
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(true);
  using C = MessageListModel;
  QAbstractItemModel* shown = top->list()->model();
  // Every column in both orders; each pass re-sorts the same view.
  for (int column : {int(C::From), int(C::To), int(C::Subject), int(C::DateTime), int(C::Attachment), int(C::EmlPath)}) {
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      SCOPED_TRACE(C::columnTitle(column).toStdString() + (order == Qt::AscendingOrder ? " ascending" : " descending"));
      top->list()->header()->setSortIndicator(column, order);
      ASSERT_EQ(shown->rowCount(), kCount);
      std::shared_ptr<ST_OST_FILE> previous;
      // Collects the keys so the check below proves that each item appears exactly once.
      QSet<QString> keys;
      for (int row = 0; row < kCount; ++row) {
        const QString key = shown->index(row, C::EmlPath).data().toString();
        keys.insert(key);
        const std::shared_ptr<ST_OST_FILE> r = byKey.value(key);
        ASSERT_TRUE(r) << "row " << row << " key " << key.toStdString();
        ASSERT_EQ(shown->index(row, C::From).data().toString(), r->from) << row;
        ASSERT_EQ(shown->index(row, C::To).data().toString(), r->to) << row;
        ASSERT_EQ(shown->index(row, C::Subject).data().toString(), r->subject) << row;
        ASSERT_EQ(shown->index(row, C::DateTime).data().toString(), r->dateText) << row;
        ASSERT_EQ(shown->index(row, C::Attachment).data().toString(), r->attachmentCount) << row;
        if (previous) {
          // How the two neighbours compare in this column: < 0, 0 or > 0.
          double cmp = 0;
          switch (column) {
            case C::From: cmp = collator.compare(previous->from.toLower(), r->from.toLower()); break;
            case C::To: cmp = collator.compare(previous->to.toLower(), r->to.toLower()); break;
            case C::Subject: cmp = collator.compare(previous->subject.toLower(), r->subject.toLower()); break;
            // Dates are compared by their raw value, not by the shown text.
            case C::DateTime: cmp = previous->deliveryTime.value - r->deliveryTime.value; break;
            case C::Attachment: cmp = previous->attachmentCount.toInt() - r->attachmentCount.toInt(); break;
            case C::EmlPath: cmp = previous->number.toInt() - r->number.toInt(); break;
          }
          // Ties are allowed in either order: only a step against the chosen order fails.
          ASSERT_TRUE(order == Qt::AscendingOrder ? cmp <= 0 : cmp >= 0)
              << "row " << row << ": " << previous->number.toStdString() << " before " << r->number.toStdString();
        }
        previous = r;
      }
      EXPECT_EQ(keys.size(), kCount) << "every item once";
    }
  }
}
