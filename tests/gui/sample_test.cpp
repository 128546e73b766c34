// The bundled sample mailbox, as a user first meets it.
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/mailvert_app.h"
#include "app/main_frame.h"
#include "gui_support.h"
#include "mailbox/records.h"
#include "views/explorer.h"
#include "views/form_down_view.h"
#include "views/form_left_view.h"
#include "views/form_right_view.h"
#include "views/form_top_view.h"
#include "views/message_list_model.h"
#include "views/preview_render.h"

using namespace mailvert;
using guitest::findItem;
using guitest::GuiTest;

namespace {

QStringList column(CFormTopView* top, int c) {
  QStringList out;
  for (int r = 0; r < top->list()->model()->rowCount(); ++r)
    out << top->list()->model()->index(r, c).data().toString();
  return out;
}

}  // namespace

TEST_F(GuiTest, TheSampleMailboxCanBeBrowsed) {
  const QString sample = guitest::sampleMailbox();
  if (sample.isEmpty()) GTEST_SKIP() << "samples/sample.ost has not been made";
  auto app = std::make_unique<CMailvertApp>();
  CMailvertApp::Options options;
  options.installPrompts = false;
  options.mailboxPath = sample;  // as "mailvert FILE" does
  ASSERT_TRUE(app->InitInstance(options));
  CMainFrame* frame = app->mainFrame();
  EXPECT_EQ(frame->addDialog(), nullptr) << "a mailbox given at start-up is opened, not asked for";
  QTreeWidget* tree = frame->leftView()->tree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* top = findItem(tree, QStringLiteral("Top of Personal Folders"));
  ASSERT_NE(top, nullptr);
  top->setExpanded(true);
  QTreeWidgetItem* international = findItem(tree, QString::fromUtf8("International – Международные – 国際"));
  ASSERT_NE(international, nullptr);
  EXPECT_EQ(international->data(0, CFormLeftView::ImageRole).toInt(), 1);
  EXPECT_EQ(findItem(tree, QStringLiteral("Calendar"))->data(0, CFormLeftView::ImageRole).toInt(), 0);

  // The inbox lists its four mails in folder order.
  CFormTopView* list = frame->rightView()->topView();
  tree->setCurrentItem(findItem(tree, QStringLiteral("Inbox")));
  ASSERT_TRUE(guitest::waitFor([&] { return list->model()->rowCount() == 4 && !frame->leftView()->loadingDialog(); },
                               20000));
  EXPECT_EQ(column(list, MessageListModel::Subject),
            (QStringList{"Welcome to Mailvert", "Quarterly figures", "Photo from the trip", "Fwd: Meeting notes"}));
  EXPECT_EQ(column(list, MessageListModel::Attachment), (QStringList{"2", "2", "1", "1"}));

  // The HTML mail with its inline picture, and the forwarded one with its attached message.
  CFormDownView* down = frame->rightView()->downView();
  bool loaded = false;
  QObject::connect(down->browser(), &QWebEngineView::loadFinished, down, [&](bool ok) { loaded = ok; });
  list->list()->selectionModel()->select(list->list()->model()->index(2, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_TRUE(guitest::waitFor([&] { return loaded; }, 20000));
  EXPECT_EQ(down->subjectLabel()->text(), QStringLiteral("Photo from the trip"));
  ASSERT_EQ(down->attachmentList()->count(), 1);
  EXPECT_EQ(down->attachmentList()->item(0)->text(), QStringLiteral("view.png"));
  QFile mht(PreviewFilePath());
  ASSERT_TRUE(mht.open(QIODevice::ReadOnly));
  const QByteArray archive = mht.readAll();
  EXPECT_TRUE(archive.contains("multipart/related")) << archive.left(400).constData();
  EXPECT_TRUE(archive.contains("image/png"));

  loaded = false;
  list->list()->selectionModel()->select(list->list()->model()->index(3, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_TRUE(guitest::waitFor([&] { return loaded; }, 20000));
  EXPECT_EQ(down->subjectLabel()->text(), QStringLiteral("Fwd: Meeting notes"));
  ASSERT_EQ(down->attachmentList()->count(), 1);
  EXPECT_FALSE(down->attachmentList()->item(0)->icon().isNull());
  EXPECT_TRUE(down->attachmentList()->item(0)->text().contains(QStringLiteral("Meeting notes")))
      << down->attachmentList()->item(0)->text().toStdString();
  EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();
}
