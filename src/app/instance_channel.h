#pragma once
// The line between two copies of the program: the running copy listens on a local socket beside
// its single-instance lock; a second copy hands it the mailbox it was started with (or nothing, to
// bring the window forward) and ends.
#include <QObject>
#include <QString>

class QLocalServer;

namespace mailvert {

class InstanceChannel : public QObject {
  Q_OBJECT
 public:
  explicit InstanceChannel(QObject* parent = nullptr);
  ~InstanceChannel() override;

  // The running copy: listens at `socketPath` (a socket left by a copy that ended is replaced; the
  // caller holds the single-instance lock). False when it cannot listen.
  bool listen(const QString& socketPath);
  // The second copy: hands `mailboxPath` (may be empty) to the copy listening at `socketPath` and
  // waits until it has been taken. False when nobody took it.
  static bool handOver(const QString& socketPath, const QString& mailboxPath, int timeoutMs = 3000);

 signals:
  // A second copy asked for the window, with the mailbox to open (empty: just come forward).
  void requested(const QString& mailboxPath);

 private:
  void onConnection();
  QLocalServer* server_ = nullptr;
};

}  // namespace mailvert
