#pragma once
// The process's private work folder: where mail taken out of a mailbox (attachment files, the
// preview, temporary MSG files) waits to be used. Nobody but the user can read it, and it goes
// with the process.
//
// - It is made on first use, mode 0700, under $XDG_RUNTIME_DIR when that is a directory, else
//   under the temporary folder, named "mailvert-work-<uid>.XXXXXX".
// - While the process lives it holds a lock on the folder. Making a new one first removes the
//   folders of the same user whose lock is free: those of copies that ended without removing
//   theirs (a crash, a kill -9).
// - It is removed at exit (normal end, exit() after an error) and, through GuardProgramExits(),
//   on SIGINT, SIGTERM, SIGHUP and an exception nobody caught.
#include <QString>
#include <functional>

namespace mailvert {

// The work folder of this process, without a trailing "/"; made on first use. Empty when it
// cannot be made.
QString WorkRoot();
// Removes the work folder and everything in it; the next WorkRoot() makes a new one. Safe to call
// more than once and from any thread.
void RemoveWorkRoot();

// Where short-lived files made from mail go: the work folder, else the system's temporary folder.
QString TemporaryFolder();

// Makes `path` and its missing parents as private directories (0700). True when it is a directory.
bool MakePrivatePath(const QString& path);
// Creates (or truncates) the file `path` for writing, mode 0600; the descriptor or -1.
int CreatePrivateFile(const QString& path);

// Installs the process's handling of its endings: SIGTERM, SIGHUP and SIGINT remove the work folder
// and end the process by the signal; std::terminate removes it before aborting. Called once, early
// in main().
void GuardProgramExits();

// While an interrupt handler is set, the first SIGINT calls it (on a thread of its own, not in
// signal context) instead of ending the process; a second SIGINT ends the process at once, still
// removing the work folder. An empty function restores the default.
void SetInterruptHandler(std::function<void()> handler);

}  // namespace mailvert
