#pragma once
// What the GUI tests share: one QApplication per process, settings and runtime folders of their
// own, message boxes that are recorded and answered instead of shown, and small waiting helpers.
#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTest>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/prompts.h"
#include "support/test_paths.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace guitest {

// Message boxes: each text is recorded; questions take their answers from a queue (No when
// empty). Never blocks.
class RecordingPrompts : public mailvert::Prompts {
 public:
  void inform(const QString& text) override;
  void informWithCause(const QString& text, const QString& cause) override;
  bool askYesNo(const QString& text) override;
  // Desktop hand-overs are recorded and taken.
  bool openUrl(const QUrl& url) override;
  QList<QUrl> opened() const;
  QStringList texts() const;
  // The causes given with messages, in order (messages without one add none).
  QStringList causes() const;
  void clear();
  void answer(bool yes);

 private:
  mutable std::mutex mutex_;
  QStringList texts_, causes_;
  QList<QUrl> opened_;
  std::deque<bool> answers_;
};

// A fixture that gives every test fresh settings, a recording Prompts, and cleans up windows.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points QSettings("Mailvert","Mailvert") at `dir` (made when missing).
  static void useSettingsDir(const QString& dir);
  QString settingsDir() const { return settingsDir_; }

  RecordingPrompts prompts;

 private:
  QString settingsDir_;
};

// A fixture mailbox by name under fixtures/pst ("" when the fixtures are absent).
QString fixtureMailbox(const std::string& name);
// The bundled sample (samples/sample.ost), "" when it has not been made yet.
QString sampleMailbox();
// A fresh empty directory for a test's files.
QString tempDir(const char* prefix);

// Processes events until `done` holds or `ms` passed; returns `done()`.
bool waitFor(const std::function<bool()>& done, int ms = 10000);

// The tree item whose text is `text`, searched depth first under the top level.
QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& text);

}  // namespace guitest
