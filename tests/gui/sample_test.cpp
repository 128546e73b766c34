// The bundled sample mailbox, as a user first meets it, checked against an independent reader
// (pypff).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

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
#include "export/preview_render.h"

using namespace mailvert;
using guitest::findItem;
using guitest::GuiTest;

namespace {

// The folder tree below the root (names depth first) and, per folder path, the subjects and
// attachment counts of its e-mails, as pypff reads them.
QJsonObject readWithPypff(const QString& mailbox) {
  // The script walks the root's sub-folders depth first, skipping folders without a name and
  // sub-items whose pypff type is not 'message'. It prints one JSON object: 'folders' holds names
  // in visit order, and 'mail' maps each slash-joined folder path to rows of [subject, attachment
  // count]. The mailbox path is appended in single quotes and read back as sys.argv[1].
  const std::string script =
      "/usr/bin/python3 -c \"\n"
      "import json, sys, pypff\n"
      "f = pypff.file(); f.open(sys.argv[1])\n"
      "out = {'folders': [], 'mail': {}}\n"
      "def walk(folder, path):\n"
      "    for i in range(folder.number_of_sub_folders):\n"
      "        s = folder.get_sub_folder(i)\n"
      "        if not s.name: continue\n"
      "        p = path + [s.name]\n"
      "        out['folders'].append(s.name)\n"
      "        rows = []\n"
      "        for j in range(s.number_of_sub_messages):\n"
      "            m = s.get_sub_message(j)\n"
      "            if type(m).__name__ != 'message': continue\n"
      "            rows.append([m.subject or '', m.number_of_attachments])\n"
      "        out['mail']['/'.join(p)] = rows\n"
      "        walk(s, p)\n"
      "walk(f.get_root_folder(), [])\n"
      "print(json.dumps(out))\n"
      "\" '" + mailbox.toStdString() + "'";
  std::string output;
  // A nonzero exit fails the test but still parses whatever was printed. Empty or unparsable
  // output yields an empty object, which the caller asserts against.
  EXPECT_EQ(testpaths::runCommand(script, &output), 0);
  return QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
}

// Recurses depth first, so names are appended in the same order as the pypff walk. Expanding each
// child before recursing fills its lazily loaded sub-folders, so the recursion sees them.
// Placeholder children are skipped and never reach the list.
void expandAll(QTreeWidgetItem* item, QStringList& names) {
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    if (child->data(0, CFormLeftView::PlaceholderRole).toBool()) continue;
    names << child->text(0);
    child->setExpanded(true);
    expandAll(child, names);
  }
}

}  // namespace

TEST_F(GuiTest, TheSampleMailboxCanBeBrowsed) {
  const QString sample = guitest::sampleMailbox();
  if (sample.isEmpty()) GTEST_SKIP() << "samples/sample.ost has not been made";
  const QJsonObject truth = readWithPypff(sample);
  ASSERT_FALSE(truth.isEmpty());

  auto app = std::make_unique<CMailvertApp>();
  CMailvertApp::Options options;
  options.installPrompts = false;
  options.mailboxPath = sample;  // as "mailvert FILE" does
  ASSERT_TRUE(app->InitInstance(options));
  CMainFrame* frame = app->mainFrame();
  EXPECT_EQ(frame->addDialog(), nullptr) << "a mailbox given at start-up is opened, not asked for";
  QTreeWidget* tree = frame->leftView()->tree();
  // The single top-level item is the mailbox root. Both this walk and the reader start below it,
  // so the root's own name is in neither list.
  ASSERT_EQ(tree->topLevelItemCount(), 1);

  // Every folder, in the reader's order, once expanded; names in any script come through.
  QStringList names;
  expandAll(tree->topLevelItem(0), names);
  QStringList expected;
  for (const QJsonValue& v : truth.value("folders").toArray()) expected << v.toString();
  EXPECT_EQ(names, expected);

  // The folder with the most e-mails lists them in folder order with their attachment counts.
  const QJsonObject mail = truth.value("mail").toObject();
  // The comparison is strict, so on a tie the first key in QJsonObject's sorted key order wins.
  // For example, with counts {"A": 3, "B": 3}, "A" is chosen.
  QString busiest;
  for (auto it = mail.begin(); it != mail.end(); ++it)
    if (busiest.isEmpty() || it.value().toArray().size() > mail.value(busiest).toArray().size()) busiest = it.key();
  ASSERT_FALSE(busiest.isEmpty());
  const QJsonArray rows = mail.value(busiest).toArray();
  QTreeWidgetItem* folder = nullptr;
  // Each part's search restarts at the top and takes the first item in visible order with that
  // name. The result is therefore the first item named like the last part. Every folder is
  // reachable through itemBelow because expandAll opened them all.
  for (const QString& part : busiest.split('/')) {
    folder = nullptr;
    for (QTreeWidgetItem* candidate = tree->topLevelItem(0); candidate; candidate = tree->itemBelow(candidate))
      if (candidate->text(0) == part) {
        folder = candidate;
        break;
      }
  }
  ASSERT_NE(folder, nullptr) << busiest.toStdString();
  CFormTopView* list = frame->rightView()->topView();
  tree->setCurrentItem(folder);
  // The list fills asynchronously, so this waits up to 20000 ms. It needs both the reader's row
  // count and the loading dialog gone.
  ASSERT_TRUE(guitest::waitFor(
      [&] { return list->model()->rowCount() == rows.size() && !frame->leftView()->loadingDialog(); }, 20000));
  // Holds the first row index with a positive attachment count, and -1 while none is found. It
  // falls back to row 0 below.
  int withAttachments = -1;
  for (int r = 0; r < rows.size(); ++r) {
    const QJsonArray row = rows.at(r).toArray();
    EXPECT_EQ(list->model()->index(r, MessageListModel::Subject).data().toString(), row.at(0).toString()) << r;
    EXPECT_EQ(list->model()->index(r, MessageListModel::Attachment).data().toString(),
              QString::number(row.at(1).toInt()))
        << r;
    if (withAttachments < 0 && row.at(1).toInt() > 0) withAttachments = r;
  }

  // A mail with attachments previews with its labels, its attachment entries and its body.
  if (withAttachments < 0) withAttachments = 0;
  CFormDownView* down = frame->rightView()->downView();
  bool loaded = false;
  // The handler is connected before the selection so the signal cannot be missed. It stores the
  // load's ok flag, so a failed load keeps the wait below running until its timeout.
  QObject::connect(down->browser(), &QWebEngineView::loadFinished, down, [&](bool ok) { loaded = ok; });
  // ClearAndSelect with Rows replaces any earlier selection with the whole row, and that selection
  // is what drives the preview.
  list->list()->selectionModel()->select(list->list()->model()->index(withAttachments, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_TRUE(guitest::waitFor([&] { return loaded; }, 20000));
  const QJsonArray row = rows.at(withAttachments).toArray();
  EXPECT_EQ(down->subjectLabel()->text(), row.at(0).toString());
  EXPECT_EQ(down->attachmentList()->count(), row.at(1).toInt());
  for (int i = 0; i < down->attachmentList()->count(); ++i)
    EXPECT_FALSE(down->attachmentList()->item(i)->text().isEmpty());
  // The preview written for the selected mail must carry an HTML part.
  QFile mht(PreviewFilePath());
  ASSERT_TRUE(mht.open(QIODevice::ReadOnly));
  EXPECT_TRUE(mht.readAll().contains("text/html"));
  // The whole browse must finish without showing the user any prompt.
  EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();
}
