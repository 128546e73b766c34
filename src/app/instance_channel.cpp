#include "app/instance_channel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace mailvert {
namespace {

// One request: the UTF-8 path and a line feed; the answer is one byte.
constexpr char kEnd = '\n';
constexpr char kTaken = '+';
constexpr qint64 kLongestRequest = 64 * 1024;

}  // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel() {
  if (server_) server_->close();
}

bool InstanceChannel::listen(const QString& socketPath) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Only the copy that holds the lock gets here: a socket still there is a dead copy's.
  QLocalServer::removeServer(socketPath);
  if (!server_->listen(socketPath)) return false;
  connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::onConnection);
  return true;
}

void InstanceChannel::onConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QPointer<QLocalSocket> guard(socket);
    connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
      if (!guard) return;
      if (!guard->canReadLine()) {
        if (guard->bytesAvailable() > kLongestRequest) guard->abort();
        return;
      }
      QByteArray line = guard->readLine(kLongestRequest);
      if (line.endsWith(kEnd)) line.chop(1);
      guard->write(&kTaken, 1);
      guard->flush();
      guard->disconnectFromServer();
      emit requested(QString::fromUtf8(line));
    });
  }
}

bool InstanceChannel::handOver(const QString& socketPath, const QString& mailboxPath, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray request = mailboxPath.toUtf8();
  request.replace(kEnd, ' ');  // a path with a line feed cannot be handed over whole; nothing more
  request.append(kEnd);
  socket.write(request);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  if (!socket.waitForReadyRead(timeoutMs)) return false;
  char answer = 0;
  return socket.read(&answer, 1) == 1 && answer == kTaken;
}

}  // namespace mailvert
