// One QApplication for the whole test run, headless unless a display was asked for explicitly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <unistd.h>

#include "app/mailvert_app.h"
#include "platform/window_messages.h"

#include "saveui_support.h"

namespace {

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The main window's preview is a web engine, which refuses its sandbox as root.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    const QString runtime = QDir::temp().filePath(QStringLiteral("mailvert-saveui-runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Message days are local days; the fixtures' expectations are written for UTC.
    qputenv("TZ", "UTC");
    tzset();
    static int argc = 1;
    static char name[] = "test_saveui";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    mailvert::initGuiResources();
    mailvert::registerWindowMessages();
    QApplication::setApplicationName(QStringLiteral("Mailvert"));
    // Settings of the windows under test go to a folder of their own.
    const QString settings = QDir::temp().filePath(QStringLiteral("mailvert-saveui-settings"));
    QDir().mkpath(settings);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(9);
    QApplication::setFont(font);
  }
  // The QApplication stays to the end of the process: the web engine tears itself down then.

 private:
  QApplication* app_ = nullptr;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

namespace saveuitest {

QString screenshotDir() {
  QString dir = qEnvironmentVariable("MAILVERT_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("mailvert-saveui-screenshots"));
  QDir().mkpath(dir);
  return dir;
}

QString saveScreenshot(QWidget* widget, const QString& name) {
  const QString path = QDir(screenshotDir()).filePath(name + QStringLiteral(".png"));
  widget->grab().save(path);
  return path;
}

}  // namespace saveuitest
