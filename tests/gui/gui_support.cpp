/*
 * Sets up what every GUI test shares: a gtest global environment, registered during static
 * initialisation, builds one QApplication before the first test runs. It points the runtime and
 * config folders at fresh temporary directories and removes every folder made through tempDir once
 * all tests have ended. GuiTest gives each test its own settings folder and installs a
 * RecordingPrompts, which records texts, causes and opened URLs under one mutex and answers
 * questions from a queue. Its TearDown closes visible dialogs and runs deferred deletes before it
 * takes the prompts away. findItem and waitFor are small helpers for searching trees and waiting
 * on events.
 */
#include "gui_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTreeWidget>
#include <QUuid>
#include <unistd.h>

#include "app/mailvert_app.h"
#include "support/test_paths.h"
#include "platform/window_messages.h"

namespace guitest {
namespace {

// Every folder tempDir() made; they go when the test process ends its tests.
QStringList& madeFolders() {
  // A function-local static is built on first use, so tempDir can add to it from the environment's
  // SetUp whatever order this file's statics are initialised in.
  static QStringList folders;
  return folders;
}

// The QApplication of this test process, made before the first test runs (never while gtest only
// lists the tests).
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Runs without a display unless the caller has already chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Under root the web engine's sandbox is turned off.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    // Runtime folder (single-instance lock) and settings of this process alone.
    const QString runtime = tempDir("mailvert-gui-runtime");
    // The XDG runtime folder is meant to be usable by its owner alone (0700).
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", tempDir("mailvert-gui-config").toLocal8Bit());
    // Qt WebEngine wants shared OpenGL contexts, and this attribute only takes effect when it is
    // set before the QApplication exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // These are static because QApplication keeps the argc reference and argv pointers for as long
    // as it lives.
    static int argc = 1;
    static char name[] = "test_gui";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    mailvert::initGuiResources();
    mailvert::registerWindowMessages();
  }
  void TearDown() override {
    // Leaving the QApplication to the end of the process keeps the web engine's own teardown
    // in order. The folders the tests made (settings, saved attachments, outputs) go now.
    for (const QString& folder : madeFolders()) QDir(folder).removeRecursively();
  }

 private:
  QApplication* app_ = nullptr;
};

// Running the lambda during static initialisation registers the environment before gtest runs any
// test; gtest owns and deletes the environment object.
const bool registered = [] {
  ::testing::AddGlobalTestEnvironment(new QtEnvironment);
  return true;
}();

}  // namespace

void RecordingPrompts::inform(const QString& text) {
  std::lock_guard lock(mutex_);
  texts_ << text;
}

void RecordingPrompts::informWithCause(const QString& text, const QString& cause) {
  std::lock_guard lock(mutex_);
  texts_ << text;
  causes_ << cause;
}

bool RecordingPrompts::openUrl(const QUrl& url) {
  std::lock_guard lock(mutex_);
  opened_ << url;
  return true;
}

QList<QUrl> RecordingPrompts::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

QStringList RecordingPrompts::causes() const {
  std::lock_guard lock(mutex_);
  return causes_;
}

bool RecordingPrompts::askYesNo(const QString& text) {
  std::lock_guard lock(mutex_);
  texts_ << text;
  // With no queued answer every question gets No.
  if (answers_.empty()) return false;
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

QStringList RecordingPrompts::texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

// Leaves opened URLs and queued answers as they are.
void RecordingPrompts::clear() {
  std::lock_guard lock(mutex_);
  texts_.clear();
  causes_.clear();
}

void RecordingPrompts::answer(bool yes) {
  std::lock_guard lock(mutex_);
  answers_.push_back(yes);
}

void GuiTest::SetUp() {
  settingsDir_ = tempDir("mailvert-gui-settings");
  useSettingsDir(settingsDir_);
  // Installed before the test builds any application code, so any message it shows lands in
  // prompts.
  mailvert::setPrompts(&prompts);
}

void GuiTest::TearDown() {
  // Close whatever windows a test left open (dialogs first), then let deferred deletes run.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->inherits("QDialog")) w->close();
  // processEvents alone does not run objects queued with deleteLater outside an event loop; this
  // delivers those deletes now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  // Cleared only after the windows are gone, since the prompts member dies with the fixture.
  mailvert::setPrompts(nullptr);
}

void GuiTest::useSettingsDir(const QString& dir) {
  QDir().mkpath(dir);
  // Both formats are set so that native and INI QSettings both land under dir.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

QString fixtureMailbox(const std::string& name) {
  const std::filesystem::path p = testpaths::fixture("pst/" + name);
  // An empty fixture path, when the fixtures are absent, gives an empty QString.
  return p.empty() ? QString() : QString::fromStdString(p.string());
}

QString sampleMailbox() {
  const std::filesystem::path p = testpaths::sourceDir() / "samples" / "sample.ost";
  std::error_code ec;
  // The error_code overload does not throw, and any error counts as missing.
  return std::filesystem::exists(p, ec) ? QString::fromStdString(p.string()) : QString();
}

QString tempDir(const char* prefix) {
  const QString folder = QString::fromStdString(testpaths::makeTempDir(prefix).string());
  // Kept so the environment's TearDown removes it.
  madeFolders() << folder;
  return folder;
}

bool waitFor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& text) {
  // A std::function lets the lambda call itself. It checks column 0 only and returns the first
  // match in depth-first pre-order.
  std::function<QTreeWidgetItem*(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
    if (item->text(0) == text) return item;
    for (int i = 0; i < item->childCount(); ++i)
      if (QTreeWidgetItem* found = walk(item->child(i))) return found;
    return nullptr;
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (QTreeWidgetItem* found = walk(tree->topLevelItem(i))) return found;
  return nullptr;
}

}  // namespace guitest
