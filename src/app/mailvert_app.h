#pragma once
// The application object: one running copy per user, the settings, the message boxes, the main
// frame, and the add dialog (or the mailbox named on the command line) at start-up.
#include <QString>
#include <memory>

class QLockFile;

namespace mailvert {

class CMainFrame;
class InstanceChannel;
class QtPrompts;

class CMailvertApp {
 public:
  struct Options {
    QString mailboxPath;        // opened at start-up instead of asking for one
    bool singleInstance = true; // refuse to run beside another copy
    bool installPrompts = true; // message boxes as dialogs (tests install their own)
  };

  CMailvertApp();
  ~CMailvertApp();
  CMailvertApp(const CMailvertApp&) = delete;
  CMailvertApp& operator=(const CMailvertApp&) = delete;

  // Returns false when the program should end at once: another copy runs (nothing is shown).
  bool InitInstance(const Options& options);
  // Closes the windows while the QApplication still exists: the preview's web pages must go
  // before the web profile the application owns. Safe to call more than once.
  void ExitInstance();
  CMainFrame* mainFrame() const { return frame_.get(); }

  // Takes the single-instance lock; false when another copy holds it. Needs no QApplication.
  bool acquireInstanceLock();
  // The lock file named after the single-instance name, in the user's runtime folder.
  static QString instanceLockPath();
  // The socket beside the lock through which a second copy hands over its mailbox.
  static QString instanceSocketPath();
  static const char* const kInstanceName;

 private:
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<InstanceChannel> channel_;
  std::unique_ptr<QtPrompts> prompts_;
  std::unique_ptr<CMainFrame> frame_;
};

// Makes the pictures of res/ available (they are compiled into the GUI library).
void initGuiResources();

}  // namespace mailvert
