#include "saveflow/ui/processing_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "platform/window_messages.h"

namespace mailvert {

void WaitEvent::set() {
  if (!set_.exchange(true)) emit signalled();
}

CProcessingDlg::CProcessingDlg(std::shared_ptr<WaitEvent> event, bool showStop,
                               const QString& caption, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      event_(std::move(event)),
      showStop_(showStop),
      caption_(caption) {
  setObjectName(QStringLiteral("processingDlg"));
  setWindowTitle(QStringLiteral("Loading..."));
  setWindowModality(Qt::ApplicationModal);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress1010"));
  progress_->setRange(0, 0);  // marquee
  progress_->setTextVisible(false);
  progress_->setFixedHeight(14);

  stop_ = new QPushButton(QIcon(QStringLiteral(":/icons/stop.svg")), QStringLiteral("Stop"), this);
  stop_->setObjectName(QStringLiteral("stop1050"));
  stop_->setIconSize(QSize(18, 18));
  stop_->setAutoDefault(false);
  connect(stop_, &QPushButton::clicked, this, &CProcessingDlg::onStop);

  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(progress_, 1, Qt::AlignVCenter);
  row->addWidget(stop_, 0, Qt::AlignVCenter);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addLayout(row);

  if (showStop_) {
    stop_->show();
    progress_->setMinimumWidth(260);
  } else {
    // Without Stop, the bar takes the button's place and the caption becomes the title.
    stop_->hide();
    progress_->setMinimumWidth(260 + 65);
    setWindowTitle(caption_);
  }
  setFixedSize(sizeHint().expandedTo(QSize(360, 0)));

  if (event_) {
    connect(event_.get(), &WaitEvent::signalled, this, &CProcessingDlg::onEventSignalled,
            Qt::QueuedConnection);
    if (event_->isSet()) onEventSignalled();
  }
}

CProcessingDlg::~CProcessingDlg() = default;

void CProcessingDlg::onStop() {
  if (event_) event_->set();
}

void CProcessingDlg::onEventSignalled() {
  if (closeTimer_ == 0) closeTimer_ = startTimer(IDT_WAIT_CLOSE_PERIOD);
}

void CProcessingDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() != closeTimer_) return QDialog::timerEvent(event);
  killTimer(closeTimer_);
  closeTimer_ = -1;  // never restarted
  closing_ = true;
  done(QDialog::Accepted);
}

void CProcessingDlg::closeEvent(QCloseEvent* event) {
  if (!closing_) event->ignore();  // the window manager's close request does nothing
  else QDialog::closeEvent(event);
}

QPointer<CProcessingDlg> cWaitDlgThread::start(std::shared_ptr<WaitEvent> event, QWidget* mainWindow) {
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner || qobject_cast<CProcessingDlg*>(owner)) owner = mainWindow;
  auto* dlg = new CProcessingDlg(std::move(event), showStop, caption, owner);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<CProcessingDlg> guard(dlg);
  dlg->open();
  return guard;
}

}  // namespace mailvert
