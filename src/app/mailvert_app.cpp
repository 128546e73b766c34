#include "app/mailvert_app.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <unistd.h>

#include "app/commands.h"
#include "app/instance_channel.h"
#include "app/main_frame.h"
#include "app/qt_prompts.h"
#include "mailbox/engine_api.h"
#include "platform/prompts.h"
#include "platform/window_messages.h"

static void initMailvertResources() { Q_INIT_RESOURCE(mailvert); }

namespace mailvert {

const char* const CMailvertApp::kInstanceName = "CorvaneInkvert|={6AF500EA-5A03-465f-BA37-17F06001C5C7}";

void initGuiResources() {
  static const bool done = [] {
    initMailvertResources();
    return true;
  }();
  (void)done;
}

CMailvertApp::CMailvertApp() = default;

CMailvertApp::~CMailvertApp() {
  ExitInstance();
  channel_.reset();
  if (prompts_) setPrompts(nullptr);
  if (lock_) lock_->unlock();
}

void CMailvertApp::ExitInstance() { frame_.reset(); }

QString CMailvertApp::instanceLockPath() {
  // One copy per user: the user's runtime folder, else a private folder under the temporary one.
  QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (dir.isEmpty() || !QFileInfo(dir).isDir() || !QFileInfo(dir).isWritable()) {
    dir = QDir::tempPath() + QStringLiteral("/mailvert-%1").arg(uint(::getuid()));
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return dir + QLatin1Char('/') + QString::fromLatin1(kInstanceName) + QStringLiteral(".lock");
}

QString CMailvertApp::instanceSocketPath() {
  // Beside the lock, under a short name: a socket's whole path must fit in 107 bytes.
  return QFileInfo(instanceLockPath()).absolutePath() + QStringLiteral("/mailvert.socket");
}

bool CMailvertApp::acquireInstanceLock() {
  if (lock_ && lock_->isLocked()) return true;
  lock_ = std::make_unique<QLockFile>(instanceLockPath());
  lock_->setStaleLockTime(0);  // only a copy that has ended leaves a stale lock
  if (lock_->tryLock(0)) return true;
  lock_.reset();
  return false;
}

bool CMailvertApp::InitInstance(const Options& options) {
  if (options.singleInstance && !acquireInstanceLock()) return false;  // silently

  initGuiResources();
  registerWindowMessages();
  QCoreApplication::setOrganizationName(QStringLiteral("Mailvert"));
  QCoreApplication::setApplicationName(QStringLiteral("Mailvert"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionText));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Mailvert"));
  QGuiApplication::setDesktopFileName(QStringLiteral("mailvert"));
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/mailvert.svg")));

  // The engine library may be chosen in the settings (the environment still wins).
  const QString engine = QSettings(QStringLiteral("Mailvert"), QStringLiteral("Mailvert"))
                             .value(QStringLiteral("EngineLibrary"))
                             .toString();
  if (!engine.isEmpty()) EngineApi::setEngineLibrary(engine);

  if (options.installPrompts) {
    prompts_ = std::make_unique<QtPrompts>();
    setPrompts(prompts_.get());
  }

  frame_ = std::make_unique<CMainFrame>();
  if (prompts_) prompts_->setOwner(frame_.get());
  frame_->show();

  // A second copy hands its mailbox to this window and ends.
  if (options.singleInstance) {
    channel_ = std::make_unique<InstanceChannel>();
    if (channel_->listen(instanceSocketPath())) {
      QObject::connect(channel_.get(), &InstanceChannel::requested, frame_.get(),
                       [frame = frame_.get()](const QString& path) { frame->openFromElsewhere(path); },
                       Qt::QueuedConnection);
    }
  }

  if (!options.mailboxPath.isEmpty()) frame_->openMailbox(options.mailboxPath);
  else frame_->OnFileAdd();
  return true;
}

}  // namespace mailvert
