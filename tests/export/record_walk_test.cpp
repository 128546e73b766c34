// The walk that makes messages side by side on writer lanes: whatever order the lanes finish in, the
// log, the counts and the stored output follow the queue; a stop or a failure that ends the run
// leaves the messages after it unstored. The lanes' finishing order is steered here with waits,
// which no mailbox file can do.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "export/record_walk.h"
#include "export/writer_lanes.h"
#include "recorders.h"

using namespace mailvert;
using namespace exporttest;

namespace {

struct Walk {
  RecordingLog log;
  PstSession session{nullptr};
  ExportResult result;
  WriterLanes lanes{3};
  std::mutex mutex;
  QStringList stored;  // subjects, in the order their store step ran
  Walk() { session.log = &log; }

  // In each ten messages the earlier ones take longer to make, so the lanes finish out of order.
  bool run(const QList<std::shared_ptr<ST_OST_FILE>>& records,
           const std::function<MessageOutcome(const ST_OST_FILE&)>& outcome = {}) {
    return WalkRecords(
        session, result, records,
        [&](ST_OST_FILE& r) -> MessageWork {
          const int delayMs = 3 * (10 - r.subject.mid(1).toInt() % 10);
          auto make = [delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            return MessageOutcome::written({});
          };
          auto store = [&, subject = r.subject, &record = r](MessageOutcome made) {
            std::lock_guard lock(mutex);
            stored << subject;
            return outcome ? outcome(record) : made;
          };
          return {std::nullopt, make, store};
        },
        &lanes);
  }
};

QList<std::shared_ptr<ST_OST_FILE>> queueOf(int n) {
  QList<std::shared_ptr<ST_OST_FILE>> records;
  for (int i = 1; i <= n; ++i) records << mail(QString("m%1").arg(i));
  return records;
}

QStringList processedLines(int from, int to) {
  QStringList lines;
  for (int i = from; i <= to; ++i) lines << QString("\"m%1\" processed.\r\n").arg(i);
  return lines;
}

QStringList subjects(int from, int to) {
  QStringList s;
  for (int i = from; i <= to; ++i) s << QString("m%1").arg(i);
  return s;
}

TEST(WalkSideBySide, LogAndStoringFollowTheQueueWhateverOrderTheLanesFinishIn) {
  Walk w;
  EXPECT_TRUE(w.run(queueOf(25)));
  EXPECT_EQ(w.stored, subjects(1, 25));
  EXPECT_EQ(w.log.lines, processedLines(1, 25));
  EXPECT_EQ(w.result.written, 25);
  EXPECT_EQ(w.result.queued, 25);
}

TEST(WalkSideBySide, AStopLeavesTheMessagesInHandUnstored) {
  Walk w;
  w.log.onLine = [&](const QString& line) {
    if (line == "\"m7\" processed.\r\n") w.session.stopFlag = true;
  };
  EXPECT_FALSE(w.run(queueOf(25)));
  EXPECT_EQ(w.stored, subjects(1, 7));
  EXPECT_EQ(w.log.lines, processedLines(1, 7) << "The process has been stopped by user.");
  EXPECT_TRUE(w.result.stopped);
  EXPECT_EQ(w.result.written, 7);
  EXPECT_EQ(w.result.notWritten(), 18);
}

TEST(WalkSideBySide, AFailureThatEndsTheRunStoresNothingAfterIt) {
  Walk w;
  EXPECT_FALSE(w.run(queueOf(25), [](const ST_OST_FILE& r) {
    if (r.subject == "m9") return MessageOutcome::failed("the disk is full", "the disk is full");
    return MessageOutcome::written({});
  }));
  EXPECT_EQ(w.stored, subjects(1, 9));
  EXPECT_EQ(w.log.lines.mid(0, 8), processedLines(1, 8));
  EXPECT_EQ(w.log.lines.size(), 9);
  EXPECT_TRUE(w.result.aborted);
  EXPECT_EQ(w.result.written, 8);
  EXPECT_EQ(w.result.failed, 1);
}

}  // namespace
