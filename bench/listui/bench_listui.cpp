// The message list of a large folder.
//
//   bench_listui MAILBOX [--folder NAME]
//
// Opens MAILBOX in the desktop program (headless unless QT_QPA_PLATFORM says otherwise), selects
// the folder NAME (default: the folder with the most items) and reports:
//   - the time to the first rows and to every row, and the longest gap of a 10 ms timer on the
//     GUI thread meanwhile (the window's longest stall);
//   - the preview of a row read whole while the rows come in;
//   - a sort by subject of the full list;
//   - leaving the folder (another folder chosen): the time the selection takes and the longest
//     stall in the second after it;
//   - resident memory and the heap in use with the list full;
// and, in the same run, the reading of the whole folder at once (ReadFolderMessages, bodies and
// attachment files, as the list read it before) and the release of what it read.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QTextStream>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

#include "app/mailvert_app.h"
#include "app/main_frame.h"
#include "mailbox/engine_api.h"
#include "platform/prompts.h"
#include "views/add_ost_dlg.h"
#include "views/form_down_view.h"
#include "views/form_left_view.h"
#include "views/form_right_view.h"
#include "views/form_top_view.h"
#include "views/message_list_model.h"

using namespace mailvert;

namespace {

QTextStream out(stdout);

// Times every event the GUI thread delivers, to name the longest one.
class TimingApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool r = QApplication::notify(receiver, event);
      --depth_;
      return r;
    }
    QElapsedTimer t;
    t.start();
    const int type = event->type();
    const char* name = receiver->metaObject()->className();
    const bool r = QApplication::notify(receiver, event);
    const qint64 ns = t.nsecsElapsed();
    if (ns > longestNs) {
      longestNs = ns;
      longestWhat = QStringLiteral("event %1 to %2").arg(type).arg(QLatin1String(name));
    }
    --depth_;
    return r;
  }
  void resetLongest() {
    longestNs = 0;
    longestWhat.clear();
  }
  QString longest() const { return QStringLiteral("%1 ms, %2").arg(longestNs / 1e6, 0, 'f', 0).arg(longestWhat); }
  qint64 longestNs = 0;
  QString longestWhat;

 private:
  int depth_ = 0;
};

class QuietPrompts : public Prompts {
 public:
  void inform(const QString& text) override { out << "  (message box: " << text << ")\n"; }
  bool askYesNo(const QString&) override { return false; }
};

// The longest gap between ticks of a 10 ms timer since the last reset.
class Heartbeat {
 public:
  Heartbeat() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = qMax(longest_, now - last_);
      last_ = now;
    });
    timer_.start(10);
    clock_.start();
  }
  void reset() {
    last_ = clock_.nsecsElapsed();
    longest_ = 0;
  }
  // The longest gap, counting the one still open.
  double longestMs() const { return qMax(longest_, clock_.nsecsElapsed() - last_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

bool spin(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Bytes the heap has handed out and not taken back (what the program holds, without the pages
// malloc keeps for later).
long heapInUseKb() { return long(mallinfo2().uordblks / 1024); }

long statusKb(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').first().toLong();
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The preview's web view runs its helper without the sandbox, which refuses to run as root.
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  TimingApplication qapp(argc, argv);
  const QStringList args = qapp.arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: bench_listui MAILBOX [--folder NAME]\n");
    return 2;
  }
  const QString mailbox = args.at(1);
  const int folderArg = args.indexOf(QStringLiteral("--folder"));
  const QString wanted = folderArg > 0 ? args.value(folderArg + 1) : QString();
  QuietPrompts prompts;
  setPrompts(&prompts);

  auto app = std::make_unique<CMailvertApp>();
  CMailvertApp::Options options;
  options.installPrompts = false;
  options.mailboxPath = mailbox;
  if (!app->InitInstance(options)) return 1;
  CMainFrame* frame = app->mainFrame();
  if (CAddOstFolderDlg* dlg = frame->addDialog()) dlg->close();
  frame->resize(1400, 900);
  frame->show();
  CFormLeftView* left = frame->leftView();
  QTreeWidget* tree = left->tree();
  CFormTopView* top = frame->rightView()->topView();
  CFormDownView* down = frame->rightView()->downView();

  // Every folder in the tree; the one asked for, else the biggest.
  for (int pass = 0; pass < 4; ++pass) {
    QList<QTreeWidgetItem*> all;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) all << *it;
    for (QTreeWidgetItem* item : all) item->setExpanded(true);
  }
  QTreeWidgetItem* folder = nullptr;
  QTreeWidgetItem* other = nullptr;  // a small folder to leave to
  int items = -1;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    QTreeWidgetItem* item = *it;
    if (!left->nodeOf(item)) continue;
    const int count = item->text(CFormLeftView::CountColumn).toInt();
    if (!wanted.isEmpty() ? item->text(0) == wanted : count > items) {
      folder = item;
      items = count;
    }
  }
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if (*it != folder && left->nodeOf(*it) && (*it)->text(CFormLeftView::CountColumn).toInt() < 1000) other = *it;
  if (!folder) {
    std::fprintf(stderr, "no such folder\n");
    return 1;
  }
  out << "mailbox " << mailbox << "\nfolder \"" << folder->text(0) << "\": " << items << " items\n";
  out.flush();

  Heartbeat beat;
  spin([] { return false; }, 300);  // the window settles
  const long rssBefore = statusKb("VmRSS:");
  const long heapBefore = heapInUseKb();
  const long anonBefore = statusKb("RssAnon:");
  qapp.resetLongest();

  // 1. The list.
  QElapsedTimer clock;
  beat.reset();
  clock.start();
  tree->setCurrentItem(folder);
  spin([&] { return top->model()->rowCount() > 0; }, 600000);
  const double firstMs = clock.nsecsElapsed() / 1e6;
  const int firstRows = top->model()->rowCount();
  const double stallToFirst = beat.longestMs();

  // 2. A row chosen while the rows come in.
  clock.restart();
  top->list()->selectionModel()->select(top->list()->model()->index(qMin(50, firstRows - 1), 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  spin([&] { return down->shownRecord() != nullptr; }, 60000);
  const double previewMs = clock.nsecsElapsed() / 1e6;

  spin([&] { return top->model()->rowCount() >= items && !top->loadingLabel()->isVisible(); }, 1200000);
  const double allMs = (clock.nsecsElapsed() / 1e6) + firstMs;  // from the selection
  const double stallWhileLoading = beat.longestMs();
  const int allRows = top->model()->rowCount();
  const QString longestEvent = qapp.longest();
  const long rssFull = statusKb("VmRSS:");
  const long heapFull = heapInUseKb();
  const long anonFull = statusKb("RssAnon:");

  // 3. A sort of the full list.
  beat.reset();
  clock.restart();
  top->list()->header()->setSortIndicator(MessageListModel::Subject, Qt::AscendingOrder);
  const double sortMs = clock.nsecsElapsed() / 1e6;
  spin([] { return false; }, 100);
  top->list()->header()->setSortIndicator(-1, Qt::AscendingOrder);
  top->sortModel()->sort(-1);

  // 4. Leaving the folder.
  spin([] { return false; }, 300);
  beat.reset();
  clock.restart();
  tree->setCurrentItem(other ? other : tree->topLevelItem(0));
  const double leaveCallMs = clock.nsecsElapsed() / 1e6;
  spin([] { return false; }, 1500);
  const double stallLeaving = beat.longestMs();

  out << QStringLiteral("first rows:           %1 rows after %2 ms (longest GUI stall meanwhile %3 ms)\n")
             .arg(firstRows)
             .arg(firstMs, 0, 'f', 0)
             .arg(stallToFirst, 0, 'f', 0);
  out << QStringLiteral("all rows:             %1 rows after %2 ms (longest GUI stall while loading %3 ms)\n")
             .arg(allRows)
             .arg(allMs, 0, 'f', 0)
             .arg(stallWhileLoading, 0, 'f', 0);
  out << QStringLiteral("longest event:        %1\n").arg(longestEvent);
  out << QStringLiteral("preview of a row:     %1 ms (read whole while the rows come in)\n").arg(previewMs, 0, 'f', 0);
  out << QStringLiteral("sort by subject:      %1 ms\n").arg(sortMs, 0, 'f', 0);
  out << QStringLiteral("leaving the folder:   %1 ms in the selection, longest GUI stall in the 1.5 s after %2 ms\n")
             .arg(leaveCallMs, 0, 'f', 0)
             .arg(stallLeaving, 0, 'f', 0);
  out << QStringLiteral("resident memory:      %1 MB with the list full (%2 MB before), peak %3 MB\n")
             .arg(rssFull / 1024)
             .arg(rssBefore / 1024)
             .arg(statusKb("VmHWM:") / 1024);
  out << QStringLiteral("anonymous memory:     %1 MB with the list full (%2 MB before; the rest of the resident memory is "
                        "the mailbox file's pages)\n")
             .arg(anonFull / 1024)
             .arg(anonBefore / 1024);
  out << QStringLiteral("heap in use:          %1 MB with the list full (%2 MB before): %3 bytes a row\n")
             .arg(heapFull / 1024)
             .arg(heapBefore / 1024)
             .arg(allRows > 0 ? (heapFull - heapBefore) * 1024 / allRows : 0);
  out.flush();

  // 5. The reading of the whole folder at once, as the list read it before, and its release.
  std::shared_ptr<EngineApi> engine = frame->engine();
  std::shared_ptr<FolderNode> node = left->nodeOf(folder);
  if (engine && node) {
    const long before = statusKb("VmRSS:");
    auto contents = std::make_shared<FolderContents>();
    clock.restart();
    engine->ReadFolderMessages(contents.get(), node->folder);
    const double readMs = clock.nsecsElapsed() / 1e6;
    const long after = statusKb("VmRSS:");
    const qsizetype read = contents->records.size();
    clock.restart();
    contents.reset();
    const double releaseMs = clock.nsecsElapsed() / 1e6;
    out << QStringLiteral("whole folder at once: %1 e-mails in %2 ms (+%3 MB); releasing them took %4 ms\n")
               .arg(read)
               .arg(readMs, 0, 'f', 0)
               .arg((after - before) / 1024)
               .arg(releaseMs, 0, 'f', 0);
  }
  out.flush();
  frame->close();
  app.reset();
  return 0;
}
