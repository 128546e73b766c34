#pragma once
// Shared pieces of the save UI tests: a QApplication for the whole run (headless), prompts that
// record what was shown and answer questions as told, and small helpers to drive widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <ostream>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <mutex>

#include "platform/prompts.h"

namespace saveuitest {

// Message boxes and questions, recorded; installed for its lifetime. Any thread.
class RecordingPrompts : public mailvert::Prompts {
 public:
  RecordingPrompts() { mailvert::setPrompts(this); }
  ~RecordingPrompts() override { mailvert::setPrompts(nullptr); }
  void inform(const QString& text) override {
    std::lock_guard lock(mutex_);
    informed_ << text;
  }
  bool askYesNo(const QString& text) override {
    std::function<void(const QString&)> hook;
    {
      std::lock_guard lock(mutex_);
      asked_ << text;
      hook = whileAsking;
    }
    // What the test does while the question is open (the caller waits for the answer meanwhile).
    if (hook) hook(text);
    std::lock_guard lock(mutex_);
    return answer_;
  }
  std::function<void(const QString&)> whileAsking;
  void informWithCause(const QString& text, const QString& cause) override {
    std::lock_guard lock(mutex_);
    informed_ << text;
    lastCause_ = cause;
  }
  QString lastCause() const {
    std::lock_guard lock(mutex_);
    return lastCause_;
  }
  // Desktop hand-overs, recorded; answered as told.
  bool openUrl(const QUrl& url) override {
    std::lock_guard lock(mutex_);
    opened_ << url;
    return openAnswer_;
  }
  QList<QUrl> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void setAnswer(bool yes) {
    std::lock_guard lock(mutex_);
    answer_ = yes;
  }
  QStringList informed() const {
    std::lock_guard lock(mutex_);
    return informed_;
  }
  QStringList asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // The messages shown since the last call.
  QStringList takeInformed() {
    std::lock_guard lock(mutex_);
    QStringList out;
    out.swap(informed_);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  QStringList informed_, asked_;
  QString lastCause_;
  QList<QUrl> opened_;
  bool answer_ = false;
  bool openAnswer_ = true;
};

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Clicks a check box on its indicator (its middle may lie beyond its text, where a click misses).
inline void clickCheckBox(QAbstractButton* box) {
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Where screenshots go: $MAILVERT_SCREENSHOT_DIR, else a folder under the temp folder.
QString screenshotDir();
// Saves `widget` as <screenshotDir>/<name>.png; returns the file's path.
QString saveScreenshot(QWidget* widget, const QString& name);

}  // namespace saveuitest

#include <gtest/gtest.h>

#include "saveflow/save_job.h"

namespace saveuitest {
// A SaveJob as the Save command makes it: nothing filled in.
inline void expectEmpty(const mailvert::SaveJob& job) {
  EXPECT_FALSE(job.filterEnabled);
  EXPECT_TRUE(job.outputType.isEmpty());
  EXPECT_TRUE(job.savingPath.isEmpty());
  EXPECT_TRUE(job.rules.isEmpty());
}
}  // namespace saveuitest

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
