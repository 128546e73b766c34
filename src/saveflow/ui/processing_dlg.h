#pragma once
// The "Loading..." dialog shown while a long read runs. The dialog lives on the GUI thread; the
// reading side ends it through a WaitEvent, which it may signal from any thread. The dialog then
// closes IDT_WAIT_CLOSE_PERIOD ms later. Its Stop button signals the same event: it closes the
// dialog but does not interrupt the reading.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>

class QProgressBar;
class QPushButton;

namespace mailvert {

// A manual-reset event: once set it stays set. set() may be called from any thread, any number
// of times; signalled() is emitted once, from the thread that set it first.
class WaitEvent : public QObject {
  Q_OBJECT
 public:
  explicit WaitEvent(QString name = QStringLiteral("CONEVENTTEST")) : name_(std::move(name)) {}
  const QString& name() const { return name_; }
  void set();
  bool isSet() const { return set_.load(); }

 signals:
  void signalled();

 private:
  QString name_;
  std::atomic<bool> set_{false};
};

class CProcessingDlg : public QDialog {
  Q_OBJECT
 public:
  CProcessingDlg(std::shared_ptr<WaitEvent> event, bool showStop, const QString& caption,
                 QWidget* owner);
  ~CProcessingDlg() override;

  bool showsStop() const { return showStop_; }
  QProgressBar* progressBar() const { return progress_; }
  QPushButton* stopButton() const { return stop_; }

 protected:
  void reject() override {}  // Escape does not close the dialog; only the event does
  void closeEvent(QCloseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void onStop();
  void onEventSignalled();

  std::shared_ptr<WaitEvent> event_;
  bool showStop_ = false;
  QString caption_;
  QProgressBar* progress_ = nullptr;
  QPushButton* stop_ = nullptr;
  int closeTimer_ = 0;
  bool closing_ = false;
};

// Starts a Loading dialog for one long read. The dialog is application-modal, owned by the active
// modal window (a save dialog) or else by `mainWindow`, and deletes itself when it has closed.
class cWaitDlgThread {
 public:
  QString eventName = QStringLiteral("CONEVENTTEST");
  bool showStop = false;
  QString caption;

  // Shows the dialog and returns it (it may already be gone when the event was set long ago).
  QPointer<CProcessingDlg> start(std::shared_ptr<WaitEvent> event, QWidget* mainWindow);
};

inline const QString kFolderLoadCaption = QStringLiteral("Calculating...please wait");
inline const QString kCollectCaption = QStringLiteral("Retrieving Ost Data . . ");

}  // namespace mailvert
