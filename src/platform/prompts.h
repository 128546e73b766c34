#pragma once
// How the core talks to the person at the screen: message boxes and yes/no questions. The desktop
// program installs dialogs; the command line prints to stderr; tests record and answer.
#include <QString>
#include <QUrl>

namespace mailvert {

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A modal message with an OK button and the application's title.
  virtual void inform(const QString& text) = 0;
  // A modal message whose detail says why something failed (the engine's or the system's reason).
  // By default the detail is dropped.
  virtual void informWithCause(const QString& text, const QString& cause) {
    (void)cause;
    inform(text);
  }
  // A Yes/No question; true for Yes.
  virtual bool askYesNo(const QString& text) = 0;
  // Hands `url` to the desktop: a local file or folder opens in its default application, a web
  // link in the browser. False when nothing took it. By default nothing does.
  virtual bool openUrl(const QUrl& url) {
    (void)url;
    return false;
  }
};

// The prompts in use; by default they print to stderr and answer No.
Prompts& prompts();
// Installs `p` (not owned) as the prompts in use; nullptr restores the default.
void setPrompts(Prompts* p);

}  // namespace mailvert
