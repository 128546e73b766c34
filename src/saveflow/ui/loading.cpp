#include "saveflow/ui/loading.h"

#if __has_include("views/processing_dlg.h")
#include <QApplication>
#include <memory>

#include "views/processing_dlg.h"

namespace mailvert {

LoadingDone StartLoadingDialog(QWidget* owner, const QString& caption) {
  auto event = std::make_shared<WaitEvent>(QStringLiteral("CONEVENTTEST"));
  cWaitDlgThread thread;
  thread.eventName = event->name();
  thread.showStop = false;
  thread.caption = caption;
  thread.start(event, owner);
  return [event] { event->set(); };
}

}  // namespace mailvert

#else
// Until the views' Loading dialog is part of the build: a plain modal dialog with a moving bar.
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

namespace mailvert {

namespace {
class PlainLoadingDialog : public QDialog {
 public:
  PlainLoadingDialog(const QString& caption, QWidget* owner)
      : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("processingDlg"));
    setWindowTitle(caption);
    setWindowModality(Qt::ApplicationModal);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMinimumWidth(325);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(bar);
  }
  void finishSoon() {
    if (!closing_) {
      closing_ = true;
      QTimer::singleShot(500, this, [this] { done(QDialog::Accepted); });
    }
  }

 protected:
  void reject() override {}

 private:
  bool closing_ = false;
};
}  // namespace

LoadingDone StartLoadingDialog(QWidget* owner, const QString& caption) {
  auto* dlg = new PlainLoadingDialog(caption, owner);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<PlainLoadingDialog> guard(dlg);
  dlg->open();
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [guard, once] {
    if (once->exchange(true)) return;
    // The pointer is only looked at on the GUI thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard] {
          if (guard) guard->finishSoon();
        },
        Qt::QueuedConnection);
  };
}

}  // namespace mailvert
#endif
