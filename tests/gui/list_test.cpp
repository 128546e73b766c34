// The message list: columns, row images, sorting by a header click, the row that drives the
// preview.
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QWebEngineView>
#include <QTreeView>
#include <QSplitter>
#include <QTreeWidget>

#include "app/mailvert_app.h"
#include "app/main_frame.h"
#include "gui_support.h"
#include "mailbox/message_time.h"
#include "mailbox/records.h"
#include "views/explorer.h"
#include "views/form_down_view.h"
#include "views/form_right_view.h"
#include "views/form_top_view.h"
#include "views/message_list_model.h"
#include "platform/window_messages.h"

using namespace mailvert;
using guitest::GuiTest;
using C = MessageListModel;

namespace {

std::shared_ptr<ST_OST_FILE> record(const QString& number, const QString& subject, const QString& count,
                                    std::optional<double> oleDate) {
  auto r = std::make_shared<ST_OST_FILE>();
  r->number = number;
  r->subject = subject;
  r->from = QStringLiteral("Sender ") + number;
  r->attachmentCount = count;
  r->messageClass = QStringLiteral("IPM.Note");
  r->deliveryTime.valid = oleDate.has_value();
  r->deliveryTime.value = oleDate.value_or(0);
  r->dateText = FormatMessageTime(r->deliveryTime);
  r->body = QStringLiteral("Body of ") + subject;
  r->bodyIsHtml = 0;
  return r;
}

// Dates whose texts sort differently from their times: "Fri 01/05/2018" comes before
// "Mon 03/14/2016" as text, after it as a date.
std::shared_ptr<FolderContents> sortingFolder() {
  auto contents = std::make_shared<FolderContents>();
  contents->deleteOnRelease = false;
  contents->records = {
      record("1", "delta", "11", 43105.5),   // Fri 01/05/2018
      record("2", "Alpha", "9", 42443.25),   // Mon 03/14/2016
      record("3", "charlie", "0", std::nullopt),
      record("4", "bravo", "100", 42443.75),  // Mon 03/14/2016, later that day
      record("5", "Echo", "2", 40000.0),      // 2009
  };
  return contents;
}

struct ListFixture {
  std::unique_ptr<CMailvertApp> app;
  CFormTopView* top = nullptr;
  QTreeView* view = nullptr;
};

ListFixture showFolder(std::shared_ptr<FolderContents> contents) {
  ListFixture f;
  f.app = std::make_unique<CMailvertApp>();
  CMailvertApp::Options options;
  options.installPrompts = false;
  EXPECT_TRUE(f.app->InitInstance(options));
  f.app->mainFrame()->addDialog()->close();
  CurrentContents().set(std::move(contents));
  f.top = f.app->mainFrame()->rightView()->topView();
  f.view = f.top->list();
  postWindowMessage(f.app->mainFrame(), UWM_FOLDER_LOADED);
  EXPECT_TRUE(guitest::waitFor([&] { return f.view->model()->rowCount() > 0; }));
  return f;
}

QStringList keysInViewOrder(QTreeView* view) {
  QStringList keys;
  for (int r = 0; r < view->model()->rowCount(); ++r)
    keys << view->model()->index(r, C::EmlPath).data().toString();
  return keys;
}

void clickHeader(QTreeView* view, int column) {
  QHeaderView* header = view->header();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

}  // namespace

TEST_F(GuiTest, AHeaderClickSortsAndASecondClickReverses) {
  ListFixture f = showFolder(sortingFolder());
  f.app->mainFrame()->resize(1400, 900);
  QTest::qWait(50);
  EXPECT_EQ(keysInViewOrder(f.view), (QStringList{"1", "2", "3", "4", "5"})) << "folder order at first";

  const struct {
    int column;
    QStringList ascending;
  } cases[] = {
      // Chronological; the date that does not convert first.
      {C::DateTime, {"3", "5", "2", "4", "1"}},
      // Counts as numbers: 0 < 2 < 9 < 11 < 100.
      {C::Attachment, {"3", "5", "2", "1", "4"}},
      // Texts without regard to case.
      {C::Subject, {"2", "4", "3", "1", "5"}},
      {C::From, {"1", "2", "3", "4", "5"}},
  };
  for (const auto& c : cases) {
    clickHeader(f.view, c.column);
    EXPECT_EQ(f.view->header()->sortIndicatorSection(), c.column);
    EXPECT_EQ(f.view->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(keysInViewOrder(f.view), c.ascending) << C::columnTitle(c.column).toStdString();
    clickHeader(f.view, c.column);
    EXPECT_EQ(f.view->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QStringList descending = c.ascending;
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(keysInViewOrder(f.view), descending) << C::columnTitle(c.column).toStdString();
  }
}

TEST_F(GuiTest, RowsShowTheirTextsAndImages) {
  ListFixture f = showFolder(sortingFolder());
  MessageListModel* model = f.top->model();
  ASSERT_EQ(model->rowCount(), 5);
  QStringList titles;
  for (int c = 0; c < C::ColumnCount; ++c) titles << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(titles, (QStringList{"From", "To", "Subject", "Date Time", "@Attachment", "Eml Path"}));
  EXPECT_TRUE(f.view->header()->isSectionHidden(C::EmlPath));
  EXPECT_EQ(model->index(1, C::DateTime).data().toString(), QStringLiteral("Mon 03/14/2016 06:00 AM"));
  // The sender marker on every row; the attachment marker wherever the count is not "0".
  for (int r = 0; r < 5; ++r) {
    EXPECT_FALSE(model->index(r, C::From).data(Qt::DecorationRole).value<QIcon>().isNull());
    const bool marked = !model->index(r, C::Attachment).data(Qt::DecorationRole).value<QIcon>().isNull();
    EXPECT_EQ(marked, model->index(r, C::Attachment).data().toString() != QLatin1String("0")) << r;
  }
}

TEST_F(GuiTest, TheLowestSelectedRowIsPreviewedOnce) {
  ListFixture f = showFolder(sortingFolder());
  CFormDownView* down = f.app->mainFrame()->rightView()->downView();
  QItemSelectionModel* selection = f.view->selectionModel();
  auto select = [&](std::initializer_list<int> rows) {
    selection->clearSelection();
    for (int r : rows)
      selection->select(f.view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };

  bool loaded = false;
  QObject::connect(down->browser(), &QWebEngineView::loadFinished, down, [&] { loaded = true; });
  select({3, 1});
  ASSERT_TRUE(guitest::waitFor([&] { return down->subjectLabel()->text() == QLatin1String("Alpha"); }));
  ASSERT_TRUE(guitest::waitFor([&] { return loaded; }, 20000));
  EXPECT_EQ(f.top->lastPreviewKey(), QStringLiteral("2"));
  EXPECT_EQ(CurrentContents().get()->selectedKey, QStringLiteral("2"));

  // The same row again does not render again.
  int loads = 0;
  QObject::connect(down->browser(), &QWebEngineView::loadStarted, down, [&] { ++loads; });
  select({1});
  QTest::qWait(300);
  EXPECT_EQ(loads, 0);

  // No row selected: the key is forgotten, the preview shows the folder's chosen message still.
  selection->clearSelection();
  QTest::qWait(100);
  EXPECT_TRUE(f.top->lastPreviewKey().isEmpty());
  EXPECT_EQ(down->subjectLabel()->text(), QStringLiteral("Alpha"));
}

TEST_F(GuiTest, AnEmptyFolderClearsThePreview) {
  ListFixture f = showFolder(sortingFolder());
  CFormDownView* down = f.app->mainFrame()->rightView()->downView();
  f.view->selectionModel()->select(f.view->model()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_TRUE(guitest::waitFor([&] { return !down->subjectLabel()->text().isEmpty(); }));

  auto empty = std::make_shared<FolderContents>();
  empty->deleteOnRelease = false;
  CurrentContents().set(empty);
  postWindowMessage(f.app->mainFrame(), UWM_FOLDER_LOADED);
  ASSERT_TRUE(guitest::waitFor([&] { return down->subjectLabel()->text().isEmpty(); }));
  EXPECT_EQ(f.view->model()->rowCount(), 0);
  EXPECT_EQ(down->attachmentList()->count(), 0);
  EXPECT_FALSE(down->browser()->isVisible());
}

TEST_F(GuiTest, TheSameKeyInAnotherFolderIsPreviewed) {
  ListFixture f = showFolder(sortingFolder());
  CFormDownView* down = f.app->mainFrame()->rightView()->downView();
  f.view->selectionModel()->select(f.view->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_TRUE(guitest::waitFor([&] { return down->subjectLabel()->text() == QLatin1String("delta"); }));

  // Another folder, whose first message has the same key "1".
  auto other = std::make_shared<FolderContents>();
  other->deleteOnRelease = false;
  other->records = {record("1", "from the other folder", "0", 43000.0)};
  CurrentContents().set(other);
  postWindowMessage(f.app->mainFrame(), UWM_FOLDER_LOADED);
  ASSERT_TRUE(guitest::waitFor([&] { return f.view->model()->rowCount() == 1; }));
  f.view->selectionModel()->select(f.view->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_TRUE(guitest::waitFor(
      [&] { return down->subjectLabel()->text() == QLatin1String("from the other folder"); }, 3000));
  EXPECT_EQ(other->selectedKey, QStringLiteral("1"));
}
