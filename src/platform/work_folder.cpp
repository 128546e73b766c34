#include "platform/work_folder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mailvert {
namespace {

// Plain globals: made before any atexit registration, so they outlive the removal at exit.
std::mutex rootMutex;
std::string rootPath;  // empty while there is no work folder
int rootLock = -1;     // the open folder, locked while this process lives
bool exitHookSet = false;
bool ending = false;   // the process is on its way out: no new work folder is made

std::string namePrefix() { return "mailvert-work-" + std::to_string(::getuid()) + "."; }

std::string baseFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) {
    const QFileInfo info(runtime);
    if (info.isDir() && info.isWritable()) return QFile::encodeName(runtime).toStdString();
  }
  return QFile::encodeName(QDir::tempPath()).toStdString();
}

// The work folders of this user in `base` whose lock is free: their process has ended.
void removeLeftovers(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return;
  const std::string prefix = namePrefix();
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string path = base + "/" + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    ::close(fd);  // releases the lock after the removal
  }
  ::closedir(dir);
}

void removeLocked() {
  if (rootPath.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(rootPath, ec);
  rootPath.clear();
  if (rootLock >= 0) ::close(rootLock);
  rootLock = -1;
}

// --- Signals ---------------------------------------------------------------------------------

int signalPipe[2] = {-1, -1};
std::mutex interruptMutex;
std::function<void()> interruptHandler;
std::atomic<int> interruptsSeen{0};
std::terminate_handler previousTerminate = nullptr;

extern "C" void onSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  if (signalPipe[1] >= 0) (void)!::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// The last removal: threads still running make no new work folder after it.
void removeForGood() {
  std::lock_guard lock(rootMutex);
  ending = true;
  removeLocked();
}

[[noreturn]] void endBySignal(int sig) {
  removeForGood();
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void watchSignals() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(signalPipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return;
    const int sig = byte;
    if (sig == SIGINT) {
      std::function<void()> handler;
      {
        std::lock_guard lock(interruptMutex);
        handler = interruptHandler;
      }
      if (handler && interruptsSeen.fetch_add(1) == 0) {
        handler();
        continue;
      }
    }
    endBySignal(sig);
  }
}

void onTerminate() {
  removeForGood();
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

}  // namespace

QString WorkRoot() {
  std::lock_guard lock(rootMutex);
  if (!rootPath.empty()) return QFile::decodeName(QByteArray::fromStdString(rootPath));
  if (ending) return {};
  const std::string base = baseFolder();
  if (base.empty()) return {};
  removeLeftovers(base);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = base + "/" + namePrefix() + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return {};  // 0700
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // Another copy that looks for leftovers may have taken the folder between mkdtemp and the
    // lock: then it is gone (no links left) or still locked by that copy.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      rootPath = name;
      rootLock = fd;
      if (!exitHookSet) {
        exitHookSet = true;
        std::atexit(removeForGood);
      }
      return QFile::decodeName(QByteArray::fromStdString(rootPath));
    }
    if (fd >= 0) ::close(fd);
  }
  return {};
}

QString TemporaryFolder() {
  const QString root = WorkRoot();
  return root.isEmpty() ? QDir::tempPath() : root;
}

void RemoveWorkRoot() {
  std::lock_guard lock(rootMutex);
  removeLocked();
}

bool MakePrivatePath(const QString& path) {
  if (path.isEmpty()) return false;
  const std::string native = QFile::encodeName(QDir::cleanPath(path)).toStdString();
  const std::string rootPrefix = namePrefix();
  for (size_t slash = native.find('/', 1);; slash = native.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? native : native.substr(0, slash);
    // A work folder is only made by WorkRoot(): one that was removed (the process is ending, or
    // the folder went with its run) does not come back as a side effect of a late write.
    const size_t nameStart = part.rfind('/') + 1;
    if (part.compare(nameStart, rootPrefix.size(), rootPrefix) == 0 && ::access(part.c_str(), F_OK) != 0)
      return false;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CreatePrivateFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

void GuardProgramExits() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
    std::thread(watchSignals).detach();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
    previousTerminate = std::set_terminate(onTerminate);
  });
}

void SetInterruptHandler(std::function<void()> handler) {
  std::lock_guard lock(interruptMutex);
  interruptHandler = std::move(handler);
  interruptsSeen = 0;
}

}  // namespace mailvert
