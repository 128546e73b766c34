#pragma once
// Termination signals (SIGTERM, SIGINT, SIGHUP) end the desktop program the way File › Exit does:
// the event loop returns, the windows are torn down in order and the status is 0. A second signal
// while that runs ends the program at once.
class QCoreApplication;

namespace mailvert {

void QuitOnTerminationSignals(QCoreApplication& app);

}  // namespace mailvert
