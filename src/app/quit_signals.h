#pragma once
// Termination signals (SIGTERM, SIGINT, SIGHUP) end the desktop program the way File › Exit does:
// the event loop returns, the windows are torn down in order and the status is 0. A second signal
// while that runs ends the program at once.
class QCoreApplication;

namespace mailvert {

// Takes the signals from the start of the program: one that comes before the event loop runs is
// kept and acted on when it does.
void CatchTerminationSignals();
// Acts on them through `app`'s event loop (catching them first if that was not done).
void QuitOnTerminationSignals(QCoreApplication& app);
// True once a termination signal has been taken: an event loop that has not started yet is not
// started (a quit before the main loop runs would be lost).
bool TerminationRequested();

}  // namespace mailvert
