// The progress view under a long run.
//
//   bench_saveui [--messages N] [--screenshot DIR]
//
// 1. Log cost: the time one AppendLogLine takes for the first lines of a log and for the lines
//    after N earlier ones, next to a log that rebuilds its whole text on every line.
// 2. Flood: a worker reports N messages (a log line and a step each) as fast as it can while a
//    10 ms timer on the GUI thread records the longest gap between its ticks.
// 3. Real run: N small messages written as EML files by the conversion worker into a temporary
//    folder, with the same timer.
//
//   bench_saveui --mailbox FILE [--folder NAME] [--to EML|MSG|PST] [--whole-queue]
//
// 4. Instead of the above: the desktop save of one folder of FILE (default: its largest), the
//    collection and the conversion, with the memory held after the collection and at most during
//    the save; --whole-queue collects as the program did before (the folder read whole into the
//    queue first).
// Runs headless (QT_QPA_PLATFORM=offscreen) unless a platform is set.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/mailvert_app.h"
#include "export/conversion.h"
#include "mailbox/engine_api.h"
#include "mailbox/memory_tree.h"
#include "saveflow/collect.h"
#include "saveflow/streamed_save.h"
#include "saveflow/ui/process_log.h"
#include "saveflow/ui/progress_view.h"

using namespace mailvert;

namespace {

QTextStream out(stdout);

// Times every event the GUI thread delivers, to name the longest one when the loop stalls.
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
    const QString name = receiver->metaObject()->className();
    const bool r = QApplication::notify(receiver, event);
    const qint64 ns = t.nsecsElapsed();
    if (ns > longestNs) {
      longestNs = ns;
      longestWhat = QStringLiteral("event %1 to %2").arg(type).arg(name);
    }
    --depth_;
    return r;
  }
  void resetLongest() {
    longestNs = 0;
    longestWhat.clear();
  }
  qint64 longestNs = 0;
  QString longestWhat;

 private:
  int depth_ = 0;
};

TimingApplication* timingApp() { return static_cast<TimingApplication*>(QCoreApplication::instance()); }
QString longestEvent() {
  return QStringLiteral("longest single event %1 ms (%2)")
      .arg(timingApp()->longestNs / 1e6, 0, 'f', 1)
      .arg(timingApp()->longestWhat);
}

QString lineFor(int64_t i) {
  return QStringLiteral("\"Quarterly figures, draft %1 - please review before Friday\" processed.\r\n").arg(i);
}

// Longest gap between the ticks of a 10 ms timer while `done` is false.
struct StallMeter {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0, maxGap = 0, ticks = 0;
  StallMeter() {
    timer.setInterval(10);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
  }
  void tick() {
    const qint64 now = clock.nsecsElapsed();
    maxGap = std::max(maxGap, now - last);
    if (now - last > 50000000) ++longGaps;
    last = now;
    ++ticks;
  }
  void start() {
    clock.start();
    last = 0;
    ticks = 0;
    maxGap = 0;
    longGaps = 0;
    timer.start();
  }
  // The gap up to the end counts too: a loop that never came back to the timer stalled all along.
  void stop() {
    tick();
    timer.stop();
  }
  qint64 longGaps = 0;  // gaps above 50 ms
  double maxGapMs() const { return maxGap / 1e6; }
};

void runUntil(const std::function<bool()>& done) {
  while (!done()) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The longest gap of the timer on an idle event loop: what the machine itself adds.
double idleStall(int ms) {
  StallMeter meter;
  meter.start();
  QElapsedTimer t;
  t.start();
  runUntil([&] { return t.elapsed() >= ms; });
  meter.stop();
  return meter.maxGapMs();
}

// Microseconds per line for `count` single appends after `existing` lines, without painting.
double appendOnlyCost(int64_t existing, int count) {
  CProcessLog log;
  log.resize(900, 200);
  log.show();
  QStringList prefill;
  for (int64_t i = 0; i < existing; ++i) prefill << lineFor(i);
  log.AppendLogLines(prefill);
  QApplication::processEvents();
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < count; ++i) log.AppendLogLine(lineFor(existing + i));
  const double us = t.nsecsElapsed() / 1e3 / count;
  QApplication::processEvents();
  return us;
}

// Microseconds per line for `count` single appends after `existing` lines.
double appendCost(int64_t existing, int count) {
  CProcessLog log;
  log.resize(900, 200);
  log.show();
  QStringList prefill;
  for (int64_t i = 0; i < existing; ++i) prefill << lineFor(i);
  log.AppendLogLines(prefill);
  QApplication::processEvents();
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < count; ++i) {
    log.AppendLogLine(lineFor(existing + i));
    QApplication::processEvents();  // each line painted, as during a run
  }
  return t.nsecsElapsed() / 1e3 / count;
}

// The same with a log that reads its whole text, adds the line and sets the whole text again.
double rebuildCost(int64_t existing, int count) {
  QPlainTextEdit edit;
  edit.resize(900, 200);
  edit.show();
  QString text;
  for (int64_t i = 0; i < existing; ++i) {
    if (!text.isEmpty()) text += "\r\n";
    text += lineFor(i);
  }
  edit.setPlainText(text);
  QApplication::processEvents();
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < count; ++i) {
    QString all = edit.toPlainText();
    if (!all.isEmpty()) all += "\r\n";
    all += lineFor(existing + i);
    edit.setPlainText(all);
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
    QApplication::processEvents();
  }
  return t.nsecsElapsed() / 1e3 / count;
}

void flood(int64_t n, const QString& screenshotDir) {
  CProgressView view;
  view.resize(900, 300);
  view.show();
  QApplication::processEvents();
  StallMeter meter;
  meter.start();
  timingApp()->resetLongest();
  QElapsedTimer total;
  total.start();
  std::atomic<bool> finished{false};
  ProgressRelay& relay = view.relay();
  std::thread worker([&] {
    relay.Clear();
    relay.setActive(true);
    relay.setRange(0, n);
    relay.setPosition(0);
    for (int64_t i = 0; i < n; ++i) {
      relay.AppendLogLine(lineFor(i));
      relay.step();
    }
    relay.AppendLogLine(QStringLiteral("%1 file(s) saved successfully in EML.").arg(n));
    finished = true;
  });
  runUntil([&] { return finished.load() && view.processLog()->pieceCount() >= n + 1; });
  const qint64 shownAfter = total.elapsed();
  worker.join();
  meter.stop();
  if (!screenshotDir.isEmpty()) view.grab().save(QDir(screenshotDir).filePath("bench-flood.png"));
  out << QStringLiteral("flood: %1 messages reported and shown in %2 ms; longest event-loop stall %3 ms "
                        "(%4 ticks, %5 gaps over 50 ms)\n")
             .arg(n)
             .arg(shownAfter)
             .arg(meter.maxGapMs(), 0, 'f', 1)
             .arg(meter.ticks)
             .arg(meter.longGaps);
  out << "  " << longestEvent() << "\n";
  out.flush();
}

std::shared_ptr<ST_OST_FILE> message(int64_t i) {
  auto r = std::make_shared<ST_OST_FILE>();
  r->subject = QStringLiteral("Quarterly figures, draft %1").arg(i);
  r->fileFolder = r->storeFolder = i % 2 ? QStringLiteral("Inbox") : QStringLiteral("Sent Items");
  r->messageClass = QStringLiteral("IPM.Note");
  r->from = QStringLiteral("Ann Smith <ann@example.com>");
  r->senderName = QStringLiteral("Ann Smith");
  r->senderAddress = QStringLiteral("ann@example.com");
  r->senderAddressType = QStringLiteral("SMTP");
  r->to = QStringLiteral("Bob Jones <bob@example.com>");
  r->recipients = {{1, QStringLiteral("Bob Jones"), QStringLiteral("bob@example.com"), QStringLiteral("SMTP"), {}}};
  r->body = QStringLiteral("Hello Bob,\r\n\r\nthe figures are attached to the next mail.\r\n\r\nAnn");
  r->bodyIsHtml = 0;
  r->deliveryTime = {44270.5 + double(i) / 1440.0, true};
  r->submitTime = r->deliveryTime;
  return r;
}

void realRun(int64_t n, const QString& screenshotDir) {
  QTemporaryDir dir;
  auto queue = std::make_shared<FolderContents>();
  queue->deleteOnRelease = false;
  queue->collectedFolders = {QStringLiteral("Sent Items"), QStringLiteral("Inbox")};
  for (int64_t i = 0; i < n; ++i) queue->records << message(i);

  CProgressView view;
  view.resize(900, 300);
  view.show();
  QApplication::processEvents();
  std::atomic<bool> busy{false};
  SaveJob job;
  job.outputType = QStringLiteral("EML");
  job.savingPath = dir.path();
  StallMeter meter;
  meter.start();
  timingApp()->resetLongest();
  QElapsedTimer total;
  total.start();
  view.StartConversion(job, queue, &busy);
  runUntil([&] { return !busy.load(); });
  view.WaitForConversion();
  QApplication::processEvents();
  const qint64 ms = total.elapsed();
  meter.stop();
  if (!screenshotDir.isEmpty()) view.grab().save(QDir(screenshotDir).filePath("bench-run.png"));
  out << QStringLiteral("EML run: %1 messages written in %2 ms (%3 messages/s); longest event-loop stall %4 ms "
                        "(%5 ticks, %6 gaps over 50 ms); log %7 lines\n")
             .arg(view.context().result.written)
             .arg(ms)
             .arg(ms ? view.context().result.written * 1000 / ms : 0)
             .arg(meter.maxGapMs(), 0, 'f', 1)
             .arg(meter.ticks)
             .arg(meter.longGaps)
             .arg(view.processLog()->document()->blockCount());
  out << "  " << longestEvent() << "\n";
  out.flush();
}

long statusKb(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').first().toLong();
  return -1;
}

// The largest folder of the tree, or the one named `wanted`.
std::shared_ptr<FolderNode> pickFolder(EngineApi& engine, const std::vector<std::unique_ptr<MemoryTree::Item>>& items,
                                       const QString& wanted, int* most) {
  std::shared_ptr<FolderNode> best;
  for (const auto& item : items) {
    if (item->node) {
      const int count = engine.folderItemCount(item->node->folder);
      if (wanted.isEmpty() ? count > *most : item->text == wanted) {
        best = item->node;
        *most = count;
      }
    }
    if (auto below = pickFolder(engine, item->children, wanted, most)) best = below;
  }
  return best;
}

// 4. The desktop save of one folder of a real mailbox: the collection (what the save dialog's pass
// does) and the conversion through the progress view, with the memory the process holds: resident
// and anonymous (without the mailbox file's pages) after the collection, and the most of either
// during the whole save. `wholeQueue` collects the way the program did before: every item of the
// folder read whole into the export queue, then converted.
int mailboxRun(const QString& mailbox, const QString& wanted, const QString& outputType, bool wholeQueue) {
  auto engine = std::make_shared<EngineApi>();
  MemoryTree tree;
  if (engine->OpenMailbox(mailbox, tree) != OpenResult::Opened) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(mailbox));
    return 1;
  }
  tree.expandAll(*engine);
  int items = -1;
  std::shared_ptr<FolderNode> node = pickFolder(*engine, tree.topLevel(), wanted, &items);
  if (!node) {
    std::fprintf(stderr, "no such folder\n");
    return 1;
  }
  QTemporaryDir dir;
  out << QStringLiteral("desktop save of \"%1\" (%2 items) of %3 as %4%5\n")
             .arg(node->name)
             .arg(items)
             .arg(mailbox, outputType, wholeQueue ? QStringLiteral(", the whole folder queued first") : QString());
  out.flush();
  SaveJob job;
  job.outputType = outputType;
  job.savingPath = dir.path();
  const SaveDialogValues values{dir.path(), outputType, true};

  // The most memory held, sampled every 20 ms on a thread of its own.
  std::atomic<bool> sampling{true};
  std::atomic<long> anonPeak{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      anonPeak = std::max(anonPeak.load(), statusKb("RssAnon:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const long anonStart = statusKb("RssAnon:");
  const long rssStart = statusKb("VmRSS:");

  QElapsedTimer clock;
  clock.start();
  auto queue = std::make_shared<FolderContents>();
  std::atomic<int> walked{0};
  if (wholeQueue) {
    CollectFolder(*queue, job, values, node->name, [&](FolderContents& contents) {
      for (int next = 0, total = 0;;) {
        const int end = engine->ReadFolderItems(&contents, node->folder, next, 200, ReadScope::Whole, &total);
        if (end < 0 || end >= total) break;
        next = end;
      }
    });
    queue->deleteOnRelease = true;
  } else {
    std::thread collection([&] {
      CollectFolderItems(*queue, job, values, node->name, node->folder, FolderPath(), engine, &walked);
    });
    collection.join();
  }
  const double collectMs = clock.nsecsElapsed() / 1e6;
  const long anonCollected = statusKb("RssAnon:");
  const long rssCollected = statusKb("VmRSS:");
  out << QStringLiteral("collection: %1 queued in %2 ms; memory after it: resident +%3 MB, anonymous +%4 MB\n")
             .arg(queue->queuedCount())
             .arg(collectMs, 0, 'f', 0)
             .arg((rssCollected - rssStart) / 1024)
             .arg((anonCollected - anonStart) / 1024);
  out.flush();

  CProgressView view;
  view.resize(900, 300);
  view.show();
  std::atomic<bool> busy{false};
  clock.restart();
  view.StartConversion(job, queue, &busy);
  runUntil([&] { return !busy.load(); });
  view.WaitForConversion();
  QApplication::processEvents();
  const double convertMs = clock.nsecsElapsed() / 1e6;
  sampling = false;
  sampler.join();
  out << QStringLiteral("conversion: %1 written in %2 ms (%3 messages/s)\n")
             .arg(view.context().result.written)
             .arg(convertMs, 0, 'f', 0)
             .arg(convertMs > 0 ? qint64(view.context().result.written * 1000 / convertMs) : 0);
  out << QStringLiteral("memory during the save: anonymous at most +%1 MB (sampled every 20 ms), resident peak %2 MB "
                        "(%3 MB at the start)\n")
             .arg((anonPeak.load() - anonStart) / 1024)
             .arg(statusKb("VmHWM:") / 1024)
             .arg(rssStart / 1024);
  out.flush();
  engine->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TimingApplication app(argc, argv);
  initGuiResources();
  int64_t n = 20000;
  QString screenshotDir, mailbox, folder, outputType = QStringLiteral("EML");
  bool wholeQueue = false;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--messages" && i + 1 < args.size()) n = args[++i].toLongLong();
    else if (args[i] == "--screenshot" && i + 1 < args.size()) screenshotDir = args[++i];
    else if (args[i] == "--mailbox" && i + 1 < args.size()) mailbox = args[++i];
    else if (args[i] == "--folder" && i + 1 < args.size()) folder = args[++i];
    else if (args[i] == "--to" && i + 1 < args.size()) outputType = args[++i].toUpper();
    else if (args[i] == "--whole-queue") wholeQueue = true;
  }
  if (!mailbox.isEmpty()) return mailboxRun(mailbox, folder, outputType, wholeQueue);

  out << QStringLiteral("idle event loop, 2 s: longest timer gap %1 ms (the machine's own noise)\n")
             .arg(idleStall(2000), 0, 'f', 1);
  const int sample = 200;
  out << QStringLiteral("log append without painting: %1 us/line for the first %2 lines, %3 us/line after %4 lines\n")
             .arg(appendOnlyCost(0, 2000), 0, 'f', 1)
             .arg(2000)
             .arg(appendOnlyCost(2 * n, 2000), 0, 'f', 1)
             .arg(2 * n);
  const double firstCost = appendCost(0, sample);
  const double lastCost = appendCost(2 * n, sample);  // a run's log holds two lines per message
  out << QStringLiteral("log append, one line at a time with a repaint: %1 us/line for the first %2 lines, "
                        "%3 us/line after %4 lines\n")
             .arg(firstCost, 0, 'f', 1)
             .arg(sample)
             .arg(lastCost, 0, 'f', 1)
             .arg(2 * n);
  const double rebuildFirst = rebuildCost(0, sample);
  const double rebuildLast = rebuildCost(2 * n, 20);
  out << QStringLiteral("whole-text rebuild for comparison: %1 us/line at the start, %2 us/line after %3 lines\n")
             .arg(rebuildFirst, 0, 'f', 1)
             .arg(rebuildLast, 0, 'f', 1)
             .arg(2 * n);
  out.flush();
  flood(n, screenshotDir);
  realRun(n, screenshotDir);
  return 0;
}
