/*
 * Entry point of mailvert-cli: it reads the first argument as the command and hands the remaining
 * words to the info or convert runner, whose return value becomes the exit status. A missing or
 * unknown command prints the usage text and exits 2. Any exception that escapes a command is
 * printed to stderr, and the program then also exits 2.
 */
#include <QCoreApplication>
#include <QTextStream>
#include <exception>

#include "cli/convert_command.h"
#include "cli/info_command.h"
#include "platform/local_zone.h"
#include "platform/work_folder.h"

namespace {

int Usage() {
  QTextStream(stderr) << "usage: mailvert-cli --help | --version\n"
                         "usage: mailvert-cli info FILE [--json]\n"
                      << mailvert::cli::ConvertUsage();
  return 2;
}

int Run(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Mailvert");
  QCoreApplication::setApplicationVersion("16.0.11.27");
  // Drops the program path, so `mailvert-cli info box.pst --json` leaves {info, box.pst, --json};
  // takeFirst then splits off "info".
  QStringList args = QCoreApplication::arguments().mid(1);
  if (args.isEmpty()) return Usage();
  const QString command = args.takeFirst();
  if (command == QLatin1String("info")) return mailvert::cli::RunInfoCommand(args);
  if (command == QLatin1String("convert")) return mailvert::cli::RunConvertCommand(args);
  if (command == QLatin1String("--version")) {
    QTextStream(stdout) << QCoreApplication::applicationVersion() << "\n";
    return 0;
  }
  if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
    // Help prints the same text as a usage error, still on stderr, but exits 0.
    Usage();
    return 0;
  }
  QTextStream(stderr) << "mailvert-cli: unknown command '" << command << "'\n";
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: Ctrl+C, SIGTERM and SIGHUP remove the work folder on their way out.
  mailvert::GuardProgramExits();
  mailvert::PinLocalTimeZone();
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    QTextStream(stderr) << "mailvert-cli: " << e.what() << "\n";
  } catch (...) {
    QTextStream(stderr) << "mailvert-cli: unexpected failure\n";
  }
  return 2;  // the work folder goes at exit
}
