// One QApplication for the whole test run, headless unless a display was asked for explicitly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPixmap>
#include <QStandardPaths>
#include <QStyleFactory>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "saveui_support.h"

namespace {

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Message days are local days; the fixtures' expectations are written for UTC.
    qputenv("TZ", "UTC");
    tzset();
    static int argc = 1;
    static char name[] = "test_saveui";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mailvert"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(9);
    QApplication::setFont(font);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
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
