// The process log, the progress bar's 64-bit scale and the relay that carries a worker's reports
// to the GUI thread.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <climits>
#include <thread>

#include "saveflow/ui/process_log.h"
#include "saveflow/ui/progress_view.h"
#include "saveui_support.h"

using namespace mailvert;
using saveuitest::waitUntil;

namespace {

// The log's text as the pieces build it: every piece after a non-empty text starts with CR LF.
QString joinedAsLog(const QStringList& pieces) {
  QString text;
  for (const auto& p : pieces) {
    if (!text.isEmpty()) text += QStringLiteral("\r\n");
    text += p;
  }
  return text;
}

TEST(ProcessLog, PiecesJoinWithLineBreaksOneByOneOrInBatches) {
  const QStringList cases[] = {
      {"first"},
      {"a", "b", "c"},
      {"\"Lunch\" processed.\r\n", "\"Plans\" processed.\r\n", "2 file(s) saved successfully in EML."},
      {"", "after an empty piece"},
      {"x", "", "y"},
      {"two\r\nlines", "next"},
      {"\r\n", "z"},
  };
  for (const auto& pieces : cases) {
    SCOPED_TRACE(pieces.join("|").toStdString());
    CProcessLog oneByOne, batched;
    for (const auto& p : pieces) oneByOne.AppendLogLine(p);
    batched.AppendLogLines(pieces.mid(0, 1));
    batched.AppendLogLines(pieces.mid(1));
    EXPECT_EQ(oneByOne.logText(), joinedAsLog(pieces));
    EXPECT_EQ(batched.logText(), joinedAsLog(pieces));
    oneByOne.Clear();
    oneByOne.AppendLogLine("again");
    EXPECT_EQ(oneByOne.logText(), "again") << "a cleared log starts without a line break";
  }
}

// Failures are drawn in red; the lines after them are not, whether they come one by one or in a
// batch, and whether they reach the log directly or through the relay from a worker.
TEST(ProcessLog, FailuresAreRedAndOnlyThey) {
  CProgressView view;
  ProgressRelay& relay = view.relay();
  std::thread worker([&] {
    relay.AppendLogLine("\"a\" processed.");
    relay.AppendErrorLine("\"b\" not written: the disk is full.");
    relay.AppendLogLine("\"c\" processed.");
    relay.AppendLogLine("\"d\" processed.");
  });
  worker.join();
  relay.flushAll();
  CProcessLog* log = view.processLog();
  EXPECT_EQ(log->logText(), "\"a\" processed.\r\n\"b\" not written: the disk is full.\r\n\"c\" processed.\r\n\"d\" processed.");
  QStringList red;
  for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().foreground().color() == CProcessLog::errorColor()) red << it.fragment().text();
  EXPECT_EQ(red, QStringList{"\"b\" not written: the disk is full."});
}

TEST(ProcessLog, EndStaysInViewAsTheLogGrows) {
  CProcessLog log;
  log.resize(420, 160);
  log.show();
  for (int i = 0; i < 3000; ++i) {
    log.AppendLogLine(QStringLiteral("\"message %1\" processed.\r\n").arg(i));
    if (i % 500 == 0) QApplication::processEvents();
  }
  QApplication::processEvents();
  QScrollBar* bar = log.verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The last line is painted in the viewport.
  const QTextCursor bottom = log.cursorForPosition(QPoint(4, log.viewport()->height() - 4));
  EXPECT_GE(bottom.blockNumber(), log.document()->blockCount() - 3);
  EXPECT_TRUE(log.isReadOnly());
}

TEST(BarScale, AnyCountFitsTheBar) {
  struct Case {
    int64_t minimum, maximum, position;
    int barMaximum, barValue;
  };
  const int64_t big = int64_t(1) << 40;
  const Case cases[] = {
      {0, 10, 5, 10, 5},
      {0, 70000, 65536, 70000, 65536},  // beyond 16 bits, still exact
      {0, 0, 0, 1, 0},                   // nothing queued: an empty bar, not a busy indicator
      {0, 10, -3, 10, 0},
      {0, 10, 12, 10, 10},
      {0, big, big / 2, INT_MAX, INT_MAX / 2},
      {0, big, big, INT_MAX, INT_MAX},
      {0, INT64_MAX, INT64_MAX - 1, INT_MAX, INT_MAX - 1},
      {5, 3, 4, 1, 0},  // a maximum below the minimum counts as an empty range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " @" << c.position);
    BarScale s = BarScale::For(c.minimum, c.maximum);
    EXPECT_EQ(s.barMaximum, c.barMaximum);
    EXPECT_NEAR(s.barValue(c.position), c.barValue, 1);
  }
}

TEST(ProgressRelay, ReportsFromAWorkerArriveInOrderOnTheGuiThreadInFewBatches) {
  QThread* gui = QThread::currentThread();
  bool offThread = false;
  int appendCalls = 0, advanceCalls = 0;
  QStringList shown;
  QList<QString> events;
  int64_t steps = 0;
  ProgressRelay::Target target;
  target.clear = [&] {
    offThread |= QThread::currentThread() != gui;
    events << "clear";
  };
  target.append = [&](const QStringList& pieces) {
    offThread |= QThread::currentThread() != gui;
    ++appendCalls;
    shown << pieces;
  };
  target.setRange = [&](int64_t lo, int64_t hi) {
    offThread |= QThread::currentThread() != gui;
    events << QStringLiteral("range %1 %2").arg(lo).arg(hi);
  };
  target.setPosition = [&](int64_t) {};
  target.advance = [&](int64_t n) {
    offThread |= QThread::currentThread() != gui;
    ++advanceCalls;
    steps += n;
  };
  target.setActive = [&](bool a) {
    offThread |= QThread::currentThread() != gui;
    events << QStringLiteral("active %1").arg(a);
  };
  ProgressRelay relay(target);

  const int n = 10000;
  std::thread worker([&] {
    relay.Clear();
    relay.setActive(true);
    relay.setRange(0, int64_t(3) << 32);
    for (int i = 0; i < n; ++i) {
      relay.AppendLogLine(QString::number(i));
      relay.step();
    }
    relay.setActive(false);
  });
  worker.join();  // nothing is applied before the GUI thread's event loop runs
  EXPECT_TRUE(shown.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return events.size() == 4; }, 10000));
  EXPECT_FALSE(offThread);
  ASSERT_EQ(shown.size(), n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(shown[i], QString::number(i));
  EXPECT_EQ(steps, n);
  EXPECT_EQ(events, (QList<QString>{"clear", "active 1", QStringLiteral("range 0 %1").arg(int64_t(3) << 32), "active 0"}));
  // Everything arrived while the GUI thread was away: a few large inserts, not one per piece.
  EXPECT_LE(appendCalls, n / 100 + 2);
  EXPECT_LE(advanceCalls, n / 100 + 2);
}

TEST(ProgressView, StartsClosedAndStopWithoutARunSetsNothing) {
  saveuitest::RecordingPrompts prompts;
  CProgressView view;
  EXPECT_FALSE(view.stopButton()->isVisibleTo(&view));
  EXPECT_FALSE(view.stopButton()->isEnabled());
  EXPECT_TRUE(view.progressBar()->isVisibleTo(&view));
  EXPECT_TRUE(view.processLog()->logText().isEmpty());
  prompts.setAnswer(true);
  view.OnStop();
  EXPECT_EQ(prompts.asked(), QStringList{"Do you want to stop the process."});
  EXPECT_EQ(view.context().session(), nullptr);
}

}  // namespace
