#pragma once
// Message boxes for the desktop program: modal, with the application's title. Calls from a worker
// thread are carried over to the GUI thread and wait there for the answer.
#include <QPointer>
#include <QWidget>

#include "platform/prompts.h"

namespace mailvert {

class QtPrompts : public Prompts {
 public:
  // `owner` is the window the boxes are modal to (the main frame); it may be set later.
  explicit QtPrompts(QWidget* owner = nullptr) : owner_(owner) {}
  void setOwner(QWidget* owner) { owner_ = owner; }

  void inform(const QString& text) override;
  // The cause shows below the message, in smaller type.
  void informWithCause(const QString& text, const QString& cause) override;
  bool askYesNo(const QString& text) override;
  bool openUrl(const QUrl& url) override;

 private:
  QWidget* parentWidget() const;
  QPointer<QWidget> owner_;
};

}  // namespace mailvert
