// Start-up, single instance, commands, looks, the busy and close refusals.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <csignal>

#include "app/commands.h"
#include "app/mailvert_app.h"
#include "app/main_frame.h"
#include "gui_support.h"
#include "saveflow/ui/save_command.h"
#include "support/test_paths.h"
#include "views/add_ost_dlg.h"
#include "views/form_left_view.h"
#include "views/form_right_view.h"
#include "views/form_top_view.h"
#include "views/message_list_model.h"

using namespace mailvert;
using guitest::GuiTest;

namespace {

std::unique_ptr<CMailvertApp> startApp(const QString& mailbox = {}) {
  auto app = std::make_unique<CMailvertApp>();
  CMailvertApp::Options options;
  options.installPrompts = false;  // the test's recording prompts stay
  options.mailboxPath = mailbox;
  EXPECT_TRUE(app->InitInstance(options));
  return app;
}

QString executable() {
  const QByteArray dir = qgetenv("MAILVERT_BUILD_DIR");
  return (dir.isEmpty() ? QString::fromStdString(testpaths::binaryDir().string()) : QString::fromLocal8Bit(dir)) +
         QStringLiteral("/mailvert");
}

QProcessEnvironment childEnvironment(const QString& runtime, const QString& config) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  return env;
}

}  // namespace

TEST_F(GuiTest, StartUpShowsTheMainWindowAndTheAddDialog) {
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Corvane - Mailvert"));
  ASSERT_NE(frame->addDialog(), nullptr);
  EXPECT_TRUE(frame->addDialog()->isVisible());
  EXPECT_TRUE(frame->addDialog()->isModal());
  EXPECT_EQ(frame->addDialog()->parentWidget(), frame);
  EXPECT_TRUE(prompts.texts().isEmpty());

  // The tree on the left, the list, preview and a closed progress row on the right.
  EXPECT_EQ(frame->splitter()->widget(0), frame->leftView());
  EXPECT_EQ(frame->splitter()->widget(1), frame->rightView());
  const QList<int> rows = frame->rightView()->splitter()->sizes();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_GT(rows[0], 0);
  EXPECT_GT(rows[1], 0);
  EXPECT_EQ(rows[2], 0);
}

TEST_F(GuiTest, CommandsCarryTheirNumbersAndTexts) {
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  const struct {
    int id;
    const char* text;
  } commands[] = {
      {ID_FILE_ADD, "Add"},
      {ID_FILE_SAVE, "&Save"},
      {ID_APP_EXIT, "E&xit"},
      {ID_VIEW_TOOLBAR, "&Toolbars and Docking Windows"},
      {ID_VIEW_STATUS_BAR, "&Status Bar"},
      {ID_VIEW_CUSTOMIZE, "Customize..."},
      {ID_APP_ABOUT, "&About Mailvert..."},
      {210, "Windows &2000"},
      {211, "Office &XP"},
      {212, "&Windows XP"},
      {213, "Office 200&3"},
      {214, "Visual Studio.NET 200&5"},
      {215, "&Blue Style"},
      {216, "B&lack Style"},
      {217, "&Silver Style"},
      {218, "&Aqua Style"},
  };
  for (const auto& c : commands) {
    QAction* action = frame->command(c.id);
    ASSERT_NE(action, nullptr) << c.id;
    EXPECT_EQ(action->text(), QString::fromLatin1(c.text)) << c.id;
  }
  QStringList menus;
  for (QAction* a : frame->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{"&File", "&View", "&Help"}));
  // Toolbar: Add, Save, a separator, Help.
  QStringList bar;
  for (QAction* a : frame->toolBar()->actions()) bar << (a->isSeparator() ? QStringLiteral("|") : a->iconText());
  EXPECT_EQ(bar, (QStringList{"Add", "Save", "|", "Help"}));

  // The toolbar list offers the "Standard" toolbar and the customisation; the status bar toggles.
  QMenu* toolbars = frame->command(ID_VIEW_TOOLBAR)->menu();
  ASSERT_NE(toolbars, nullptr);
  emit toolbars->aboutToShow();
  QStringList entries;
  for (QAction* a : toolbars->actions()) entries << (a->isSeparator() ? QStringLiteral("|") : a->text());
  EXPECT_EQ(entries, (QStringList{"Standard", "|", "Customize..."}));
  frame->command(ID_VIEW_STATUS_BAR)->trigger();
  EXPECT_FALSE(frame->statusBar()->isVisible());
  frame->command(ID_VIEW_STATUS_BAR)->trigger();
  EXPECT_TRUE(frame->statusBar()->isVisible());
}

TEST_F(GuiTest, ASecondCopyEndsSilently) {
  auto first = startApp();
  const int windows = QApplication::topLevelWidgets().size();
  CMailvertApp second;
  CMailvertApp::Options options;
  options.installPrompts = false;
  EXPECT_FALSE(second.InitInstance(options));
  EXPECT_EQ(second.mainFrame(), nullptr);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
  EXPECT_TRUE(prompts.texts().isEmpty());
  EXPECT_TRUE(first->mainFrame()->isVisible());
  // Once the first copy has ended, a new one starts.
  first.reset();
  CMailvertApp third;
  EXPECT_TRUE(third.acquireInstanceLock());
}

TEST_F(GuiTest, TheProgramRunsOnceAndReportsItsVersion) {
  QProcess version;
  version.start(executable(), {QStringLiteral("--version")});
  ASSERT_TRUE(version.waitForFinished(20000));
  EXPECT_EQ(version.exitCode(), 0);
  EXPECT_EQ(version.readAllStandardOutput(), QByteArray("16.0.11.27\n"));
  // --help prints the usage without opening a window.
  QProcess help;
  help.start(executable(), {QStringLiteral("--help")});
  ASSERT_TRUE(help.waitForFinished(20000));
  EXPECT_EQ(help.exitCode(), 0);
  EXPECT_TRUE(help.readAllStandardOutput().startsWith("Usage: mailvert [FILE]\n"));

  const QString runtime = guitest::tempDir("mailvert-runtime");
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString config = guitest::tempDir("mailvert-config");
  const QString lock = runtime + QLatin1Char('/') + QString::fromLatin1(CMailvertApp::kInstanceName) +
                       QStringLiteral(".lock");

  QProcess first;
  first.setProcessEnvironment(childEnvironment(runtime, config));
  first.start(executable(), {});
  ASSERT_TRUE(first.waitForStarted(20000));
  ASSERT_TRUE(guitest::waitFor([&] { return QFile::exists(lock); }, 20000));

  QProcess second;
  second.setProcessEnvironment(childEnvironment(runtime, config));
  second.start(executable(), {});
  ASSERT_TRUE(second.waitForFinished(20000)) << "the second copy kept running";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
  EXPECT_TRUE(second.readAllStandardError().isEmpty()) << second.readAllStandardError().constData();
  EXPECT_EQ(first.state(), QProcess::Running);

  // A copy that ended, even without cleaning up, does not keep the next one from starting.
  first.kill();
  first.waitForFinished(10000);
  QProcess third;
  third.setProcessEnvironment(childEnvironment(runtime, config));
  third.start(executable(), {});
  ASSERT_TRUE(third.waitForStarted(20000));
  EXPECT_FALSE(third.waitForFinished(3000)) << "the third copy ended: " << third.readAllStandardError().constData();
  third.kill();
  third.waitForFinished(10000);
}

// The program with a mailbox and its preview open ends with status 0 when the session ends it:
// the event loop returns and the windows go before the application (the web page before its
// profile), as after File > Exit or the close box.
TEST_F(GuiTest, TheProgramEndsCleanlyOnTerminationSignals) {
  const QString sample = guitest::sampleMailbox();
  if (sample.isEmpty()) GTEST_SKIP() << "the bundled sample has not been made";
  // Each signal once while the window is still being made, once when it is up.
  for (const auto& [signalNumber, waitMs] : {std::pair{SIGTERM, 0}, {SIGTERM, 3000}, {SIGHUP, 3000}, {SIGINT, 0}, {SIGINT, 3000}}) {
    SCOPED_TRACE(signalNumber);
    SCOPED_TRACE(waitMs);
    const QString runtime = guitest::tempDir("mailvert-runtime");
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString config = guitest::tempDir("mailvert-config");
    const QString lock = runtime + QLatin1Char('/') + QString::fromLatin1(CMailvertApp::kInstanceName) +
                         QStringLiteral(".lock");
    QProcess program;
    program.setProcessEnvironment(childEnvironment(runtime, config));
    program.start(executable(), {sample});
    ASSERT_TRUE(program.waitForStarted(20000));
    ASSERT_TRUE(guitest::waitFor([&] { return QFile::exists(lock); }, 20000));
    QThread::msleep(waitMs);  // at 3 s the window, the tree and the preview page are up
    ::kill(pid_t(program.processId()), signalNumber);
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
    const QByteArray errors = program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.constData();
    EXPECT_EQ(program.exitCode(), 0) << errors.constData();
    EXPECT_FALSE(errors.contains("still not deleted")) << errors.constData();
  }
}

TEST_F(GuiTest, TheApplicationLookSurvivesARestart) {
  {
    auto app = startApp();
    CMainFrame* frame = app->mainFrame();
    EXPECT_EQ(frame->applicationLook(), 218);  // Aqua until chosen otherwise
    EXPECT_TRUE(frame->command(218)->isChecked());
    frame->command(216)->trigger();  // Black
    EXPECT_EQ(frame->applicationLook(), 216);
    EXPECT_TRUE(frame->command(216)->isChecked());
    EXPECT_FALSE(frame->command(218)->isChecked());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    frame->close();
  }
  EXPECT_EQ(QSettings("Mailvert", "Mailvert").value("ApplicationLook").toInt(), 216);
  {
    auto app = startApp();
    CMainFrame* frame = app->mainFrame();
    EXPECT_EQ(frame->applicationLook(), 216);
    EXPECT_TRUE(frame->command(216)->isChecked());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    frame->command(210)->trigger();  // Windows 2000: the classic style
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("windows"));
    frame->close();
  }
  {
    auto app = startApp();
    EXPECT_EQ(app->mainFrame()->applicationLook(), 210);
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("windows"));
    app->mainFrame()->command(218)->trigger();
  }
}

TEST_F(GuiTest, TheColumnLayoutSurvivesARestart) {
  using C = MessageListModel;
  {
    auto app = startApp();
    QHeaderView* header = app->mainFrame()->rightView()->topView()->list()->header();
    EXPECT_TRUE(header->isSectionHidden(C::EmlPath));
    header->moveSection(header->visualIndex(C::Subject), 0);  // Subject first
    header->resizeSection(C::To, 321);
    // Hide "Date Time" through the header menu.
    std::unique_ptr<QMenu> menu(app->mainFrame()->rightView()->topView()->buildHeaderMenu(nullptr));
    QAction* date = menu->findChild<QAction*>(QStringLiteral("showColumn%1").arg(C::DateTime));
    ASSERT_NE(date, nullptr);
    date->trigger();
    EXPECT_TRUE(header->isSectionHidden(C::DateTime));
    app->mainFrame()->close();
  }
  {
    auto app = startApp();
    CFormTopView* top = app->mainFrame()->rightView()->topView();
    QHeaderView* header = top->list()->header();
    EXPECT_EQ(header->logicalIndex(0), C::Subject);
    EXPECT_EQ(header->sectionSize(C::To), 321);
    EXPECT_TRUE(header->isSectionHidden(C::DateTime));
    EXPECT_TRUE(header->isSectionHidden(C::EmlPath));

    // A second profile keeps a layout of its own; switching back brings the first one back.
    top->switchProfile(QStringLiteral("Special"));
    EXPECT_EQ(header->logicalIndex(0), C::From);
    EXPECT_FALSE(header->isSectionHidden(C::DateTime));
    header->resizeSection(C::From, 250);
    top->switchProfile(QStringLiteral("Default"));
    EXPECT_EQ(header->logicalIndex(0), C::Subject);
    EXPECT_TRUE(header->isSectionHidden(C::DateTime));

    // "Reset columns" restores the shipped layout, and that too is kept.
    std::unique_ptr<QMenu> menu(top->buildHeaderMenu(nullptr));
    QAction* reset = menu->findChild<QAction*>(QStringLiteral("resetColumns"));
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), QStringLiteral("Reset columns"));
    reset->trigger();
    EXPECT_EQ(header->logicalIndex(0), C::From);
    EXPECT_FALSE(header->isSectionHidden(C::DateTime));
    app->mainFrame()->close();
  }
  {
    auto app = startApp();
    CFormTopView* top = app->mainFrame()->rightView()->topView();
    EXPECT_EQ(top->list()->header()->logicalIndex(0), C::From);
    top->switchProfile(QStringLiteral("Special"));
    EXPECT_EQ(top->list()->header()->sectionSize(C::From), 250);
  }
}

TEST_F(GuiTest, TheHeaderMenuOffersColumnsResetAndProfiles) {
  auto app = startApp();
  std::unique_ptr<QMenu> menu(app->mainFrame()->rightView()->topView()->buildHeaderMenu(nullptr));
  QStringList entries;
  for (QAction* a : menu->actions()) entries << (a->isSeparator() ? QStringLiteral("|") : a->text());
  EXPECT_EQ(entries, (QStringList{"From", "To", "Subject", "Date Time", "@Attachment", "|", "Reset columns",
                                  "Column Profiles"}));
  QMenu* profiles = menu->findChild<QMenu*>(QStringLiteral("columnProfiles"));
  ASSERT_NE(profiles, nullptr);
  QStringList names;
  for (QAction* a : profiles->actions()) names << a->text() + (a->isChecked() ? "*" : "");
  EXPECT_EQ(names, (QStringList{"Default*", "Special"}));
}

TEST_F(GuiTest, WorkIsRefusedWhileAConversionRuns) {
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  frame->addDialog()->close();
  QCoreApplication::processEvents();
  frame->setConversionRunning(true);
  const QString busy = QStringLiteral("Please wait \"Mailvert\" is under process.");

  frame->command(ID_FILE_ADD)->trigger();
  EXPECT_EQ(frame->addDialog(), nullptr);
  frame->command(ID_FILE_SAVE)->trigger();
  EXPECT_FALSE(frame->close());
  EXPECT_TRUE(frame->isVisible());
  frame->command(ID_APP_EXIT)->trigger();
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(prompts.texts(), (QStringList{busy, busy, busy, busy}));

  prompts.clear();
  frame->setConversionRunning(false);
  frame->command(ID_FILE_ADD)->trigger();
  EXPECT_NE(frame->addDialog(), nullptr);
  frame->addDialog()->close();
  EXPECT_TRUE(frame->close());
  EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(GuiTest, TheWatchTimerEnablesTheViewsWhenTheConversionEnds) {
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  SaveCommand* save = frame->saveCommand();
  save->StartConversion();
  EXPECT_FALSE(frame->leftView()->isEnabled());
  EXPECT_FALSE(frame->rightView()->topView()->isEnabled());
  const QList<int> rows = frame->rightView()->splitter()->sizes();
  EXPECT_EQ(rows[1], 0);  // the preview row gives way to the progress row
  EXPECT_GT(rows[2], 0);
  frame->setConversionRunning(true);  // a conversion that is still going on

  QTest::qWait(1700);
  EXPECT_TRUE(save->conversionWatch()->isActive());
  EXPECT_FALSE(frame->leftView()->isEnabled());  // still converting
  frame->setConversionRunning(false);
  ASSERT_TRUE(guitest::waitFor([&] { return frame->leftView()->isEnabled(); }, 2000));
  EXPECT_TRUE(frame->rightView()->topView()->isEnabled());
  EXPECT_FALSE(save->conversionWatch()->isActive());
}

TEST_F(GuiTest, HelpShowsTheAboutBox) {
  auto app = startApp();
  CMainFrame* frame = app->mainFrame();
  frame->addDialog()->close();
  for (int id : {ID_APP_ABOUT, ID_HELP_FINDER}) {
    QString shown;
    QTimer::singleShot(100, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      if (auto* version = modal->findChild<QLabel*>(QStringLiteral("aboutVersion"))) shown = version->text();
      static_cast<QDialog*>(modal)->accept();
    });
    frame->command(id)->trigger();
    EXPECT_EQ(shown, QStringLiteral("Mailvert, Version 16.0.11.27")) << id;
  }
}

TEST_F(GuiTest, TheScreenshotModeSavesTheWindows) {
  REQUIRE_FIXTURES();
  const QString dir = guitest::tempDir("mailvert-shots");
  QProcess shots;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  shots.setProcessEnvironment(env);
  shots.start(executable(), {QStringLiteral("--screenshot"), dir, guitest::fixtureMailbox("libyal-outlook.pst")});
  ASSERT_TRUE(shots.waitForFinished(90000));
  ASSERT_EQ(shots.exitCode(), 0) << shots.readAllStandardError().constData();
  for (const char* name : {"main-window.png", "add-dialog.png", "loading-dialog.png"}) {
    QImage image(dir + QLatin1Char('/') + QLatin1String(name));
    ASSERT_FALSE(image.isNull()) << name;
    // A real picture, not an empty canvas.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 40) << name;
  }
  EXPECT_GE(QImage(dir + QStringLiteral("/main-window.png")).width(), 1280);
}
