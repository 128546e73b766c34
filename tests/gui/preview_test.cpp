// The preview: labels, the attachment list with its icons, and the body rendered without scripts
// or remote loads.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QLabel>
#include <QListWidget>
#include <QTcpServer>
#include <QTextBrowser>
#include <QShortcut>
#include <QAction>
#include <QLineEdit>
#include <QTreeView>
#include <QSplitter>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/mailvert_app.h"
#include "app/main_frame.h"
#include "gui_support.h"
#include "mailbox/records.h"
#include "support/test_paths.h"
#include "views/explorer.h"
#include "views/file_type_icons.h"
#include "views/form_down_view.h"
#include "views/form_left_view.h"
#include "views/form_right_view.h"
#include "views/form_top_view.h"
#include "views/message_list_model.h"
#include "export/preview_render.h"
#include "platform/window_messages.h"
#include "platform/work_folder.h"

using namespace mailvert;
using guitest::findItem;
using guitest::GuiTest;

namespace {

std::unique_ptr<CMailvertApp> start(const QString& mailbox = {}) {
  auto app = std::make_unique<CMailvertApp>();
  CMailvertApp::Options options;
  options.installPrompts = false;
  options.mailboxPath = mailbox;
  EXPECT_TRUE(app->InitInstance(options));
  if (CAddOstFolderDlg* dlg = app->mainFrame()->addDialog()) dlg->close();
  return app;
}

QString pageText(QWebEngineView* view) {
  QString text;
  bool done = false;
  view->page()->toPlainText([&](const QString& t) {
    text = t;
    done = true;
  });
  guitest::waitFor([&] { return done; }, 5000);
  return text;
}

// Previews row `row` of the list and waits until the page has loaded.
bool previewRow(CMainFrame* frame, int row) {
  CFormTopView* top = frame->rightView()->topView();
  CExplorer1* browser = frame->rightView()->downView()->browser();
  bool finished = false;
  bool ok = false;
  auto connection = QObject::connect(browser, &QWebEngineView::loadFinished, browser, [&](bool success) {
    finished = true;
    ok = success;
  });
  top->list()->selectionModel()->select(top->list()->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  guitest::waitFor([&] { return finished; }, 20000);
  QObject::disconnect(connection);
  return finished && ok;
}

}  // namespace

TEST_F(GuiTest, ChoosingARowFillsTheLabelsTheAttachmentsAndTheBody) {
  REQUIRE_FIXTURES();
  auto app = start(guitest::fixtureMailbox("libyal-outlook.pst"));
  CMainFrame* frame = app->mainFrame();
  QTreeWidget* tree = frame->leftView()->tree();
  findItem(tree, QStringLiteral("Top of Personal Folders"))->setExpanded(true);
  tree->setCurrentItem(findItem(tree, QStringLiteral("Inbox")));
  CFormTopView* top = frame->rightView()->topView();
  ASSERT_TRUE(guitest::waitFor([&] { return top->model()->rowCount() == 1; }, 20000));

  CFormDownView* down = frame->rightView()->downView();
  EXPECT_FALSE(down->browser()->isVisible());
  ASSERT_TRUE(previewRow(frame, 0));
  const MessageRow* rec = &CurrentContents().get()->rows.first();
  EXPECT_EQ(down->subjectLabel()->text(), QStringLiteral("Welcome to Microsoft Office Outlook 2003"));
  EXPECT_EQ(down->subjectLabel()->text(), rec->subject);
  EXPECT_EQ(down->fromLabel()->text(), rec->from);
  EXPECT_EQ(down->toLabel()->text(), rec->to);
  EXPECT_EQ(down->dateLabel()->text(), rec->dateText());
  EXPECT_TRUE(down->browser()->isVisible());
  EXPECT_FALSE(down->firstNavigation());

  // One entry per attachment file, named by the file, with the icon of its kind.
  QStringList names;
  for (int i = 0; i < down->attachmentList()->count(); ++i) {
    QListWidgetItem* item = down->attachmentList()->item(i);
    names << item->text();
    EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
  }
  EXPECT_EQ(names.size(), rec->attachments);
  EXPECT_TRUE(names.contains(QStringLiteral("1.jpg"))) << names.join(',').toStdString();

  // The body as the engine read it is what the page shows.
  const QString shown = pageText(down->browser());
  EXPECT_TRUE(shown.contains(QStringLiteral("Thank you for using Microsoft"))) << shown.left(200).toStdString();
  EXPECT_TRUE(down->browser()->requestGuard()->blockedUrls().isEmpty() ||
              !down->browser()->requestGuard()->blockedUrls().first().startsWith("file:"));

  // The splitter gives the preview its room and keeps the progress row closed.
  const QList<int> rows = frame->rightView()->splitter()->sizes();
  EXPECT_GE(rows[1], 300);
  EXPECT_EQ(rows[2], 0);
}

TEST_F(GuiTest, ThePreviewFetchesNothingRemoteAndRunsNoScript) {
  QTcpServer tracker;
  ASSERT_TRUE(tracker.listen(QHostAddress::LocalHost));
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(tracker.serverPort());
  int connections = 0;
  QObject::connect(&tracker, &QTcpServer::newConnection, &tracker, [&] {
    ++connections;
    delete tracker.nextPendingConnection();
  });

  // An inline picture by content id, a tracking pixel, a remote style sheet and a script.
  const QString dir = guitest::tempDir("mailvert-preview");
  const QString picture = dir + QStringLiteral("/dot.png");
  QImage(8, 8, QImage::Format_RGB32).save(picture, "PNG");
  auto rec = std::make_shared<ST_OST_FILE>();
  rec->number = QStringLiteral("1");
  rec->subject = QStringLiteral("Newsletter");
  rec->from = QStringLiteral("News <news@example.com>");
  rec->messageClass = QStringLiteral("IPM.Note");
  rec->attachmentCount = QStringLiteral("1");
  rec->attachmentPaths = {picture};
  rec->attachmentNames = {QStringLiteral("dot.png")};
  rec->attachmentMimeTypes = {QStringLiteral("image/png")};
  rec->attachmentContentIds = {QStringLiteral("dot@example")};
  rec->attachmentBuffers = {nullptr};
  rec->bodyIsHtml = 1;
  rec->body = QStringLiteral(
                  "<html><head><link rel=\"stylesheet\" href=\"%1/style.css\"></head><body>"
                  "<p id=\"t\">Hello reader</p><img src=\"cid:dot@example\">"
                  "<img src=\"%1/pixel.gif?id=42\" width=\"1\" height=\"1\">"
                  "<script>document.getElementById('t').textContent = 'script ran';</script>"
                  "</body></html>")
                  .arg(base);
  auto contents = std::make_shared<FolderContents>();
  contents->deleteOnRelease = false;
  contents->records = {rec};
  contents->selectedKey = QStringLiteral("1");

  auto app = start();
  CurrentContents().set(contents);
  CFormDownView* down = app->mainFrame()->rightView()->downView();
  bool finished = false;
  QObject::connect(down->browser(), &QWebEngineView::loadFinished, down, [&](bool) { finished = true; });
  down->ShowPreview();
  ASSERT_TRUE(guitest::waitFor([&] { return finished; }, 20000));
  QTest::qWait(500);

  EXPECT_EQ(connections, 0) << "the preview reached out to the network";
  const QString shown = pageText(down->browser());
  EXPECT_TRUE(shown.contains(QStringLiteral("Hello reader"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("script ran")));
  EXPECT_EQ(down->attachmentList()->count(), 1);
  EXPECT_EQ(down->attachmentList()->item(0)->text(), QStringLiteral("dot.png"));

  // The file the page came from is a web archive carrying the inline picture by its content id.
  std::string parsed;
  const std::string script =
      "/usr/bin/python3 -c \"import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb')); "
      "print(m.get_content_type()); [print(p.get_content_type(), p.get('Content-ID')) for p in m.walk()]\" '" +
      PreviewFilePath().toStdString() + "'";
  ASSERT_EQ(testpaths::runCommand(script, &parsed), 0);
  EXPECT_NE(parsed.find("multipart/related"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("text/html"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("image/png <dot@example>"), std::string::npos) << parsed;

  // The same body as a plain page loads nothing remote either.
  const QString page = dir + QStringLiteral("/page.html");
  {
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(rec->body.toUtf8());
  }
  finished = false;
  down->browser()->Navigate(page);
  ASSERT_TRUE(guitest::waitFor([&] { return finished; }, 20000));
  QTest::qWait(300);
  EXPECT_EQ(connections, 0) << "the view reached out to the network";
  EXPECT_TRUE(pageText(down->browser()).contains(QStringLiteral("Hello reader")));
  EXPECT_FALSE(pageText(down->browser()).contains(QStringLiteral("script ran")));

  // Even a remote address handed to the view directly is refused by its guard.
  finished = false;
  down->browser()->load(QUrl(base + QStringLiteral("/direct")));
  ASSERT_TRUE(guitest::waitFor([&] { return finished; }, 20000));
  QTest::qWait(200);
  EXPECT_EQ(connections, 0);
  const QString blocked = down->browser()->requestGuard()->blockedUrls().join(' ');
  EXPECT_TRUE(blocked.contains(QStringLiteral("/direct"))) << blocked.toStdString();
}

TEST_F(GuiTest, AttachmentIconsFollowTheExtensionTable) {
  const struct {
    const char* name;
    int index;
  } cases[] = {
      {"report.final.PDF", 1}, {"photo.JpG", 10}, {"notes.txt", 2}, {"mail.eml", 14}, {"code.c", 29},
      {"data.xml", 30},        {"README", 31},    {"archive.7z", 31}, {".h", 17},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attachmentImageIndex(QString::fromUtf8(c.name)), c.index) << c.name;
    EXPECT_EQ(attachmentImage(c.index).isNull(), c.index == 31) << c.name;
    // Every entry gets an icon all the same: names outside the table by their MIME type.
    EXPECT_FALSE(attachmentIcon(QString::fromUtf8(c.name)).isNull()) << c.name;
  }
  EXPECT_EQ(AttachmentExtensions().size(), 31);
  const struct {
    const char* name;
    const char* kind;
  } kinds[] = {{"figures.csv", "sheet"}, {"archive.7z", "archive"}, {"slides.odp", "slides"},
               {"letter.odt", "word"},   {"song.flac", "audio"},    {"README", "text"},  {"blob.qqq", "data"},
               {"script.py", "code"},    {"page.html", "web"},      {"scan.tiff", "image"}};
  for (const auto& k : kinds) EXPECT_EQ(fileKindForName(QString::fromUtf8(k.name)), QLatin1String(k.kind)) << k.name;
}

TEST_F(GuiTest, ARecordCountedWithoutAttachmentsListsNone) {
  auto rec = std::make_shared<ST_OST_FILE>();
  rec->number = QStringLiteral("7");
  rec->subject = QStringLiteral("Nothing attached");
  rec->messageClass = QStringLiteral("IPM.Schedule.Meeting.Request");
  rec->attachmentCount = QStringLiteral("0");
  rec->attachmentPaths = {QStringLiteral("/tmp/x/7/stale.pdf"), QStringLiteral("noseparator.pdf")};
  rec->bodyIsHtml = 0;
  rec->body = QStringLiteral("Plain <text> & more");
  auto contents = std::make_shared<FolderContents>();
  contents->deleteOnRelease = false;
  contents->records = {rec};
  contents->selectedKey = QStringLiteral("7");

  auto app = start();
  CurrentContents().set(contents);
  CFormDownView* down = app->mainFrame()->rightView()->downView();
  bool finished = false;
  QObject::connect(down->browser(), &QWebEngineView::loadFinished, down, [&](bool) { finished = true; });
  down->ShowPreview();
  EXPECT_EQ(down->subjectLabel()->text(), QStringLiteral("Nothing attached"));
  EXPECT_EQ(down->attachmentList()->count(), 0);
  // A message of another class is shown too, its plain text as text.
  ASSERT_TRUE(guitest::waitFor([&] { return finished; }, 20000));
  EXPECT_TRUE(pageText(down->browser()).contains(QStringLiteral("Plain <text> & more")));

  // With a count, paths without a folder are left out.
  rec->attachmentCount = QStringLiteral("2");
  down->ShowPreview();
  ASSERT_EQ(down->attachmentList()->count(), 1);
  EXPECT_EQ(down->attachmentList()->item(0)->text(), QStringLiteral("stale.pdf"));

  // A key that matches nothing gives the empty state.
  contents->selectedKey = QStringLiteral("8");
  down->ShowPreview();
  EXPECT_TRUE(down->subjectLabel()->text().isEmpty());
  EXPECT_EQ(down->attachmentList()->count(), 0);
  EXPECT_FALSE(down->browser()->isVisible());
}

// An attachment opens from a private copy with the right bytes, handed to the desktop (Enter and
// double-click alike); its menu saves it under a chosen name, and "Save All Attachments…" keeps
// every file inside the chosen folder without replacing what is there.
TEST_F(GuiTest, AttachmentsOpenFromAPrivateCopyAndSaveInsideTheChosenFolder) {
  REQUIRE_FIXTURES();
  auto app = start(guitest::fixtureMailbox("libyal-outlook.pst"));
  CMainFrame* frame = app->mainFrame();
  QTreeWidget* tree = frame->leftView()->tree();
  findItem(tree, QStringLiteral("Top of Personal Folders"))->setExpanded(true);
  tree->setCurrentItem(findItem(tree, QStringLiteral("Inbox")));
  CFormTopView* top = frame->rightView()->topView();
  ASSERT_TRUE(guitest::waitFor([&] { return top->model()->rowCount() == 1; }, 20000));
  ASSERT_TRUE(previewRow(frame, 0));
  CFormDownView* down = frame->rightView()->downView();
  QListWidget* list = down->attachmentList();
  const QList<QListWidgetItem*> found = list->findItems(QStringLiteral("1.jpg"), Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  const int row = list->row(found.first());
  QByteArray bytes;
  ASSERT_NE(down->shownRecord(), nullptr);
  for (const AttachmentEntry& a : down->shownRecord()->attachments())
    if (QFileInfo(a.path).fileName() == QStringLiteral("1.jpg")) {
      QFile f(a.path);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      bytes = f.readAll();
    }
  ASSERT_FALSE(bytes.isEmpty());

  // Enter, then a double-click: each opens a copy of its own.
  frame->show();
  list->setCurrentRow(row);
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(prompts.opened().size(), 1) << "Enter opens";
  const QRect rect = list->visualItemRect(found.first());
  // A double-click as the window system delivers it: press, release, then the double-click.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(prompts.opened().size(), 2) << "a double-click opens";
  const QList<QUrl> opened = prompts.opened();
  ASSERT_EQ(opened.size(), 2);
  for (const QUrl& url : opened) {
    ASSERT_TRUE(url.isLocalFile());
    const QString copy = url.toLocalFile();
    EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("1.jpg"));
    EXPECT_TRUE(copy.startsWith(TemporaryFolder() + "/")) << copy.toStdString();
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
    EXPECT_EQ(QFileInfo(copy).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
  }

  // The menu, then Save As and Save All.
  std::unique_ptr<QMenu> menu(down->attachmentMenu(row));
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{"Open", "Save As…", "", "Save All Attachments…"}));
  const QString dir = guitest::tempDir("mailvert-attachments");
  down->setFileChooser([&](QWidget*, const QString& suggested) {
    EXPECT_TRUE(suggested.endsWith("/1.jpg"));
    return dir + "/picture.jpg";
  });
  EXPECT_TRUE(down->saveAttachmentAs(row));
  QFile saved(dir + "/picture.jpg");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), bytes);
  {
    QFile taken(dir + "/1.jpg");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("already here");
  }
  down->setFolderChooser([&](QWidget*) { return dir; });
  EXPECT_EQ(down->saveAllAttachments(), list->count());
  QFile kept(dir + "/1.jpg");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("already here"));
  QFile second(dir + "/1 (2).jpg");
  ASSERT_TRUE(second.open(QIODevice::ReadOnly));
  EXPECT_EQ(second.readAll(), bytes);
  EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2 + list->count());
  EXPECT_TRUE(prompts.texts().isEmpty()) << prompts.texts().join('|').toStdString();
}

// The header of the preview: Cc is shown when there is one; a sender known by name only is shown
// by that name; every address line keeps its whole text (shown shortened when it does not fit, and
// whole in its tooltip).
TEST_F(GuiTest, ThePreviewHeaderShowsCcTheSenderNameAndWholeAddresses) {
  CFormDownView view;
  view.resize(700, 500);
  view.show();
  QString longTo;
  for (int i = 0; i < 40; ++i) longTo += QStringLiteral("Recipient %1 <recipient%1@example.org>; ").arg(i);
  struct Case {
    QString from, senderName, senderAddress, cc;
    QString shownFrom;
  } cases[] = {
      {"Ann <ann@example.org>", "Ann", "ann@example.org", "", "Ann <ann@example.org>"},
      {"", "Bob Builder", "/O=EXCHANGE/OU=FIRST/CN=BOB", "Carol <carol@example.org>", "Bob Builder"},
      {"", "Dan", "dan@example.org", "", "Dan <dan@example.org>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shownFrom.toStdString());
    auto record = std::make_shared<ST_OST_FILE>();
    record->number = "1";
    record->subject = "Header";
    record->messageClass = "IPM.Note";
    record->from = c.from;
    record->senderName = c.senderName;
    record->senderAddress = c.senderAddress;
    record->to = longTo;
    record->cc = c.cc;
    record->attachmentCount = "0";
    view.showRecord(record);
    EXPECT_EQ(view.fromLabel()->text(), c.shownFrom);
    EXPECT_EQ(view.toLabel()->text(), longTo);
    EXPECT_EQ(view.toLabel()->toolTip(), longTo);
    EXPECT_LT(view.toLabel()->width(), view.toLabel()->fontMetrics().horizontalAdvance(longTo));
    EXPECT_EQ(view.ccLabel()->isVisible(), !c.cc.isEmpty());
    EXPECT_EQ(view.ccLabel()->text(), c.cc);
  }
}

// Ctrl+F finds mail of the open folder by sender or subject; another folder starts unfiltered.
// F1 shows the help page.
TEST_F(GuiTest, FindNarrowsTheOpenFolderAndF1ShowsTheHelp) {
  REQUIRE_FIXTURES();
  auto app = start(guitest::fixtureMailbox("tika-various-body-types.pst"));
  CMainFrame* frame = app->mainFrame();
  frame->show();
  QTreeWidget* tree = frame->leftView()->tree();
  findItem(tree, QStringLiteral("Top of Outlook data file"))->setExpanded(true);
  findItem(tree, QStringLiteral("Inbox"))->setExpanded(true);
  tree->setCurrentItem(findItem(tree, QStringLiteral("tmp")));
  CFormTopView* top = frame->rightView()->topView();
  ASSERT_TRUE(guitest::waitFor([&] { return top->model()->rowCount() == 4; }));
  QAbstractItemModel* shown = top->list()->model();
  const QString subject = top->model()->row(0)->subject;
  ASSERT_FALSE(subject.isEmpty());
  int sameSubject = 0;
  for (int i = 0; i < 4; ++i)
    if (top->model()->row(i)->subject.contains(subject.left(6), Qt::CaseInsensitive) ||
        top->model()->row(i)->from.contains(subject.left(6), Qt::CaseInsensitive))
      ++sameSubject;

  // Ctrl+F (the headless screen has no active window to deliver the keys to: the shortcut is run).
  QShortcut* find = nullptr;
  for (QShortcut* s : top->findChildren<QShortcut*>())
    if (s->key() == QKeySequence(QKeySequence::Find)) find = s;
  ASSERT_NE(find, nullptr);
  emit find->activated();
  QTest::keyClicks(top->findBox(), subject.left(6).toUpper());
  EXPECT_EQ(shown->rowCount(), sameSubject);
  QTest::keyClicks(top->findBox(), "no such text anywhere");
  EXPECT_EQ(shown->rowCount(), 0);
  tree->setCurrentItem(findItem(tree, QStringLiteral("Deleted Items")));
  ASSERT_TRUE(guitest::waitFor([&] { return top->findBox()->text().isEmpty(); }));
  EXPECT_EQ(shown->rowCount(), top->model()->rowCount());

  QAction* help = frame->findChild<QAction*>(QStringLiteral("helpContents"));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->shortcut(), QKeySequence(Qt::Key_F1));
  help->trigger();
  ASSERT_NE(frame->helpWindow(), nullptr);
  auto* page = frame->helpWindow()->findChild<QTextBrowser*>(QStringLiteral("helpPage"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->toPlainText().contains("Open a mailbox"));
  EXPECT_TRUE(page->toPlainText().contains("Save folders"));
}
