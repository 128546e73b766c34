// The desktop program. "mailvert" asks for a mailbox at start-up; "mailvert FILE" opens FILE;
// "--version" prints the version; "--help" prints the usage; "--screenshot DIR [--look 210..218] [FILE]" saves pictures of
// the windows.
#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/commands.h"
#include "app/instance_channel.h"
#include "app/mailvert_app.h"
#include "app/quit_signals.h"
#include "app/screenshot.h"
#include "platform/local_zone.h"
#include "platform/work_folder.h"

namespace {

const char kUsage[] =
    "Usage: mailvert [FILE]\n"
    "Browse an Outlook mailbox (.ost or .pst) and save its folders as PST, EML or MSG.\n"
    "\n"
    "  FILE                    the mailbox to open; without it the program asks for one\n"
    "  --version               print the version and exit\n"
    "  --help                  print this text and exit\n"
    "  --screenshot DIR [--look N] [FILE]\n"
    "                          save pictures of the windows into DIR and exit\n"
    "\n"
    "The same conversions without a window: mailvert-cli --help.\n";

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: SIGINT, SIGTERM and SIGHUP remove the work folder on their way out.
  mailvert::GuardProgramExits();
  mailvert::PinLocalTimeZone();
  QString mailbox;
  QString screenshotDir;
  int look = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", mailvert::kVersionText);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshotDir = QString::fromLocal8Bit(argv[++i]);
      continue;
    }
    if (std::strcmp(argv[i], "--look") == 0 && i + 1 < argc) {
      look = std::atoi(argv[++i]);
      continue;
    }
    if (mailbox.isEmpty() && argv[i][0] != '-') mailbox = QString::fromLocal8Bit(argv[i]);
  }

  mailvert::CatchTerminationSignals();
  mailvert::CMailvertApp theApp;
  // A second copy hands its mailbox (or only the wish to see the window) to the running one and
  // ends here, before any window exists.
  if (screenshotDir.isEmpty() && !theApp.acquireInstanceLock()) {
    QCoreApplication core(argc, argv);
    mailvert::InstanceChannel::handOver(mailvert::CMailvertApp::instanceSocketPath(),
                                        mailbox.isEmpty() ? QString() : QFileInfo(mailbox).absoluteFilePath());
    return 0;
  }

  // The preview's web engine refuses to run its sandbox as root.
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);

  if (!screenshotDir.isEmpty()) return mailvert::runScreenshots(screenshotDir, mailbox, look);

  // From here on a termination signal ends the program cleanly, also while the window is made.
  mailvert::QuitOnTerminationSignals(app);
  mailvert::CMailvertApp::Options options;
  if (!mailbox.isEmpty()) options.mailboxPath = QFileInfo(mailbox).absoluteFilePath();
  if (!theApp.InitInstance(options)) return 0;
  const int status = mailvert::TerminationRequested() ? 0 : app.exec();
  theApp.ExitInstance();
  return status;
}
