#include "app/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace mailvert {
namespace {

int wakeFds[2] = {-1, -1};
bool terminationRequested = false;  // read and written on the application's thread only

// Only async-signal-safe calls here: note the signal on the socket, and let the next one kill.
void onSignal(int signalNumber) {
  std::signal(signalNumber, SIG_DFL);
  const char byte = char(signalNumber);
  [[maybe_unused]] ssize_t n = ::write(wakeFds[1], &byte, 1);
}

}  // namespace

void CatchTerminationSignals() {
  if (wakeFds[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) != 0) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

void QuitOnTerminationSignals(QCoreApplication& app) {
  static bool attached = false;
  CatchTerminationSignals();
  if (wakeFds[0] < 0 || attached) return;
  attached = true;
  // A signal taken before this point waits in the socket and is read once the event loop runs.
  auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
    char byte = 0;
    [[maybe_unused]] ssize_t n = ::read(wakeFds[0], &byte, 1);
    notifier->setEnabled(false);
    terminationRequested = true;
    QCoreApplication::quit();
  });
}

bool TerminationRequested() { return terminationRequested; }

}  // namespace mailvert
