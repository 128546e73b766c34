/*
 * Drives the program through its main screens and writes PNG pictures of them: the add dialog, the
 * loading dialog, the main window previewing a message, and a calendar item. The program starts
 * with fresh settings, and the add dialog is fed a mailbox path. Once the folder tree fills, the
 * folder with the most messages is chosen and, in it, the message with the most attachments. Each
 * picture waits for the preview's loadFinished. waitUntil and pause keep the event loop running
 * between steps, and framed adds a drawn title bar to each picture. Each distinct failure returns
 * its own exit code.
 */
#include "app/screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeView>
#include <QTreeWidget>
#include <QWebEngineView>
#include <functional>

#include "app/looks.h"
#include "app/mailvert_app.h"
#include "app/main_frame.h"
#include "mailbox/engine_api.h"
#include "views/add_ost_dlg.h"
#include "views/explorer.h"
#include "views/folder_tree_sink.h"
#include "views/form_down_view.h"
#include "views/form_left_view.h"
#include "views/form_right_view.h"
#include "views/form_top_view.h"
#include "views/message_list_model.h"
#include "saveflow/ui/processing_dlg.h"

namespace mailvert {
namespace {

// Runs the event loop in passes of up to 20 ms until done() holds, or returns false once ms
// milliseconds have passed. Signals keep firing meanwhile, and the loadFinished flag below depends
// on that.
bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The condition never holds, so this only runs the event loop for ms milliseconds.
void pause(int ms) { waitUntil([] { return false; }, ms); }

// A window as the screen shows it when there is a real screen, else as the widget paints itself.
QPixmap picture(QWidget* widget) {
  const QString platform = QGuiApplication::platformName();
  // The offscreen and minimal platforms have no screen to grab from, and a null grab falls through
  // as well: both use the widget's own painting.
  if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
    if (QScreen* screen = widget->screen()) {
      QPixmap shot = screen->grabWindow(widget->winId());
      if (!shot.isNull()) return shot;
    }
  }
  return widget->grab();
}

// The window with a plain title bar, as a desktop would frame it (the offscreen and bare X
// platforms draw no decorations). Frameless windows stay as they are.
QPixmap framed(QWidget* widget) {
  const QPixmap content = picture(widget);
  if (widget->windowFlags() & Qt::FramelessWindowHint) return content;
  const int bar = 30;
  const qreal dpr = content.devicePixelRatio();
  // The picture is 2 logical pixels wider and bar+1 taller than the content. For example, 1280×800
  // at ratio 2 gives 1282×831, backed by 2564×1662 pixels. The grey fill remains as a 1-pixel
  // border.
  const QSize size(content.width() / dpr + 2, content.height() / dpr + bar + 1);
  QPixmap out(size * dpr);
  out.setDevicePixelRatio(dpr);
  out.fill(QColor(0x9A, 0xA9, 0xB8));
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, bar);
  g.setColorAt(0, QColor(0xF4, 0xF6, 0xF9));
  g.setColorAt(1, QColor(0xE1, 0xE6, 0xEC));
  p.fillRect(QRect(1, 1, size.width() - 2, bar - 1), g);
  const QIcon icon = widget->windowIcon();
  if (!icon.isNull()) p.drawPixmap(9, 7, icon.pixmap(16, 16));
  QFont f = QApplication::font();
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(0x2A, 0x33, 0x3D));
  // The 140 pixels kept free on the right hold the window glyphs.
  p.drawText(QRect(34, 0, size.width() - 140, bar), Qt::AlignVCenter | Qt::AlignLeft, widget->windowTitle());
  // Minimise, maximise and close, drawn as plain glyphs.
  p.setPen(QPen(QColor(0x4A, 0x56, 0x63), 1.4));
  const int y = bar / 2;
  int x = size.width() - 24;
  const Qt::WindowFlags flags = widget->windowFlags();
  // The close glyph is left out only for a customised window that has no close-button hint.
  const bool closeBox = !(flags & Qt::CustomizeWindowHint) || (flags & Qt::WindowCloseButtonHint);
  if (closeBox) {
    p.drawLine(x - 5, y - 5, x + 5, y + 5);
    p.drawLine(x - 5, y + 5, x + 5, y - 5);
  }
  // Dialogs get only the close glyph. Other windows also get maximise and minimise, each 34 pixels
  // further left.
  if (!qobject_cast<QDialog*>(widget)) {
    x -= 34;
    p.drawRect(x - 5, y - 5, 10, 10);
    x -= 34;
    p.drawLine(x - 5, y + 4, x + 5, y + 4);
  }
  p.drawPixmap(1, bar, content);
  p.end();
  return out;
}

bool save(QWidget* widget, const QString& file) {
  const bool ok = framed(widget).save(file, "PNG");
  QTextStream(stdout) << (ok ? "wrote " : "could not write ") << file << Qt::endl;
  return ok;
}

// The first existing path wins: beside the build directory, then next to the binary, then in the
// working directory. An empty result means no sample was found.
QString findSample() {
  const QStringList candidates = {
      QCoreApplication::applicationDirPath() + QStringLiteral("/../samples/sample.ost"),
      QCoreApplication::applicationDirPath() + QStringLiteral("/samples/sample.ost"),
      QDir::currentPath() + QStringLiteral("/samples/sample.ost")};
  for (const QString& c : candidates)
    if (QFileInfo::exists(c)) return QFileInfo(c).canonicalFilePath();
  return QString();
}

// Every folder item of the tree, expanding folders on the way (the tree fills lazily).
void collectFolders(QTreeWidgetItem* item, int depth, QList<QTreeWidgetItem*>& out) {
  // Placeholder children only stand for folders not yet filled, so they are skipped. The depth cap
  // stops descent after five levels below the top item.
  if (depth > 5) return;
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    if (child->data(0, CFormLeftView::PlaceholderRole).toBool()) continue;
    out << child;
    if (child->childCount() > 0) {
      child->setExpanded(true);
      collectFolders(child, depth + 1, out);
    }
  }
}

}  // namespace

int runScreenshots(const QString& directory, const QString& mailboxArgument, int look) {
  QDir().mkpath(directory);
  const QString mailbox = mailboxArgument.isEmpty() ? findSample() : QFileInfo(mailboxArgument).absoluteFilePath();
  if (mailbox.isEmpty() || !QFileInfo::exists(mailbox)) {
    QTextStream(stderr) << "no mailbox to show: give one after the folder" << Qt::endl;
    return 2;
  }
  // Fresh settings: the pictures show the program as it first starts.
  QTemporaryDir settingsDir;
  // Settings go to a temporary directory, which is removed when this function returns.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  // A look of 0 keeps the stored default.
  if (look != 0) storeApplicationLook(look);

  CMailvertApp app;
  CMailvertApp::Options options;
  options.singleInstance = false;
  options.installPrompts = false;  // anything worth a message box goes to stderr
  if (!app.InitInstance(options)) return 2;
  CMainFrame* frame = app.mainFrame();
  frame->resize(1280, 800);
  frame->move(0, 0);
  pause(300);

  // The add dialog, with the mailbox chosen.
  CAddOstFolderDlg* add = frame->addDialog();
  // Exit codes 3, 4 and 5 mark the step that failed: no add dialog, no folder tree within 10 s, or
  // no folder with messages.
  if (!add) return 3;
  add->setFileChooser([mailbox](QWidget*) { return mailbox; });
  add->onBrowse();
  pause(200);
  save(add, directory + QStringLiteral("/add-dialog.png"));
  add->onAdd();
  CFormLeftView* left = frame->leftView();
  QTreeWidget* tree = left->tree();
  if (!waitUntil([&] { return tree->topLevelItemCount() > 0; }, 10000)) return 4;

  // The folder with the most e-mails (attachments make a fuller preview) is the one to list.
  QList<QTreeWidgetItem*> folders;
  collectFolders(tree->topLevelItem(0), 0, folders);
  QTreeWidgetItem* best = nullptr;
  int bestCount = 0;
  for (QTreeWidgetItem* item : folders) {
    std::shared_ptr<FolderNode> node = left->nodeOf(item);
    if (!node) continue;
    const int count = frame->engine()->countFolderMessages(node->folder);
    const bool inbox = node->name.compare(QStringLiteral("Inbox"), Qt::CaseInsensitive) == 0;
    // Strictly more messages always wins, and an Inbox also wins a tie. For example, Inbox with 12
    // replaces an earlier folder with 12, but a later folder with 12 does not displace the Inbox.
    // Because bestCount starts at 0, folders with no messages are never chosen.
    if (count > bestCount || (inbox && count > 0 && count >= bestCount)) {
      best = item;
      bestCount = count;
    }
  }
  if (!best) return 5;
  // Collapse what is not on the way to it, tick it and a neighbour or two.
  for (QTreeWidgetItem* item : folders) {
    bool onPath = false;
    // Walking up from best marks it and its ancestors, and those stay expanded.
    for (QTreeWidgetItem* p = best; p; p = p->parent()) onPath |= p == item;
    if (!onPath && item->childCount() > 0) item->setExpanded(false);
  }
  best->setCheckState(0, Qt::Checked);
  tree->scrollToItem(best);
  tree->setCurrentItem(best);
  // The loading dialog is pictured only if it becomes visible within 3 seconds; otherwise this
  // step is skipped.
  if (waitUntil([&] { return left->loadingDialog() && left->loadingDialog()->isVisible(); }, 3000)) {
    pause(120);
    if (CProcessingDlg* dlg = left->loadingDialog()) save(dlg, directory + QStringLiteral("/loading-dialog.png"));
  }
  CFormTopView* top = frame->rightView()->topView();
  // Waits up to 30 seconds for rows and for the loading dialog to go, then carries on either way.
  waitUntil([&] { return top->model()->rowCount() > 0 && !left->loadingDialog(); }, 30000);

  // The message with the most attachments.
  int row = 0;
  // Starting at -1 makes row 0 the choice even when nothing has attachments. On a tie the earliest
  // row is kept.
  int bestScore = -1;
  for (int r = 0; r < top->model()->rowCount(); ++r) {
    const MessageRow* rec = top->model()->row(r);
    const int score = rec ? rec->attachments : 0;
    if (score > bestScore) {
      bestScore = score;
      row = r;
    }
  }
  CExplorer1* browser = frame->rightView()->downView()->browser();
  bool loaded = false;
  QObject::connect(browser, &QWebEngineView::loadFinished, browser, [&](bool) { loaded = true; });
  // The list shows the sort proxy, so the source row has to be mapped before it is selected.
  const QModelIndex index = top->sortModel()->mapFromSource(top->model()->index(row, 0));
  top->list()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  top->list()->setCurrentIndex(index);
  top->list()->setFocus();
  waitUntil([&] { return loaded; }, 20000);
  pause(1200);  // let the page paint
  bool ok = save(frame, directory + QStringLiteral("/main-window.png"));

  // A calendar item: the first appointment of the calendar folder, its fields in the preview.
  QTreeWidgetItem* calendar = nullptr;
  for (QTreeWidgetItem* item : folders) {
    std::shared_ptr<FolderNode> node = left->nodeOf(item);
    if (node && node->containerClass.startsWith(QStringLiteral("IPF.Appointment"), Qt::CaseInsensitive) &&
        frame->engine()->folderItemCount(node->folder) > 0) {
      calendar = item;
      break;
    }
  }
  if (calendar) {
    tree->scrollToItem(calendar);
    tree->setCurrentItem(calendar);
    waitUntil([&] { return top->model()->rowCount() > 0 && !left->loadingDialog(); }, 30000);
    // The appointment with the most to show: a place, people, a recurrence.
    int chosen = 0;
    // Only the first 200 rows are scanned, and the first calendar row with recipients is taken.
    // Without one, row 0 is shown.
    for (int r = 0; r < qMin(200, top->model()->rowCount()); ++r) {
      const MessageRow* rec = top->model()->row(r);
      if (rec && rec->kind == MessageRow::Kind::Calendar && !rec->to.isEmpty()) {
        chosen = r;
        break;
      }
    }
    // Clears the flag so the wait below sees only the new page's load.
    loaded = false;
    const QModelIndex at = top->sortModel()->mapFromSource(top->model()->index(chosen, 0));
    top->list()->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    top->list()->setCurrentIndex(at);
    waitUntil([&] { return loaded; }, 20000);
    pause(1200);
    // Calling save first means the picture is always written. Any failed save leaves ok false,
    // which gives exit code 6.
    ok = save(frame, directory + QStringLiteral("/calendar-item.png")) && ok;
  }
  frame->close();
  return ok ? 0 : 6;
}

}  // namespace mailvert
