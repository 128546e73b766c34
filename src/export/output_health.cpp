/*
 * Tells whether output can still be written. Before a run, CheckOutputFolder looks at the folder's
 * status and then writes a throwaway file. After a failed write, FatalOutputProblem decides
 * whether the failure stops every further write or concerns only one message. Both rely on probe,
 * which creates a uniquely named file, writes 16384 bytes, syncs, closes and unlinks it, and
 * returns the first errno met.
 */
#include "export/output_health.h"

#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "mapistore/store_error.h"

namespace mailvert {

namespace {

// ENOSPC and EDQUOT both read as a full disk, and three permission codes share one text. Any code
// not listed falls back to the system's strerror text in parentheses.
QString errnoReason(int err, const QString& dir) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return QStringLiteral("the disk is full");
    case EROFS:
    case EACCES:
    case EPERM: return QStringLiteral("the output folder %1 cannot be written").arg(dir);
    case ENOENT:
    case ENOTDIR: return QStringLiteral("the output folder %1 is no longer there").arg(dir);
    default: return QStringLiteral("the output folder %1 cannot be written (%2)").arg(dir, QString::fromLocal8Bit(std::strerror(err)));
  }
}

// Creates, fills and removes a small file in `dir`; 0 when that worked, else the errno.
int probe(const QString& dir) {
  std::string path = (dir + QStringLiteral("/.mailvert-probe-") + QUuid::createUuid().toString(QUuid::Id128))
                         .toStdString();
  // O_EXCL makes the open fail rather than reuse an existing file, and the random UUID in the name
  // keeps probes apart.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  std::vector<char> block(16384, 'x');
  int err = 0;
  size_t done = 0;
  while (done < block.size()) {
    ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n < 0) {
      // An interrupted write is retried. Any other error ends the loop with that errno, and a
      // short write continues from `done`.
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += size_t(n);
  }
  // EINVAL from fsync means the file cannot be synced, not that the data failed, so it is not
  // counted.
  if (!err && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  // A close error is kept only when nothing failed earlier, so the first errno is the one
  // reported. The unlink runs in every case.
  if (::close(fd) != 0 && !err) err = errno;
  ::unlink(path.c_str());
  return err;
}

}  // namespace

OutputFolderCheck CheckOutputFolder(const QString& folder) {
  OutputFolderCheck check;
  std::error_code ec;
  const std::filesystem::path path(folder.toStdString());
  const auto status = std::filesystem::status(path, ec);
  // Tested before `ec`, so an absent folder always yields Missing rather than Unusable.
  if (status.type() == std::filesystem::file_type::not_found) {
    check.state = OutputFolderCheck::Missing;
    return check;
  }
  if (ec) {
    check.state = OutputFolderCheck::Unusable;
    check.reason = QStringLiteral("%1: %2.").arg(folder, QString::fromLocal8Bit(ec.message().c_str()));
    return check;
  }
  if (!std::filesystem::is_directory(status)) {
    check.state = OutputFolderCheck::Unusable;
    check.reason = QStringLiteral("%1 is a file, not a folder.").arg(folder);
    return check;
  }
  // Permissions alone do not tell (an administrator may write anywhere, a pseudo file system
  // nowhere): a small file is written and removed.
  if (const int err = probe(folder)) {
    // Without a probe error, the state stays Ready with an empty reason.
    check.state = OutputFolderCheck::Unusable;
    check.reason = QStringLiteral("%1 cannot be written: %2.").arg(folder, QString::fromLocal8Bit(std::strerror(err)));
  }
  return check;
}

QString FailureText(const std::exception& failure) {
  QString text = QString::fromUtf8(failure.what()).trimmed();
  return text.isEmpty() ? QStringLiteral("an unknown failure") : text;
}

// Only a StoreError with DiskFull is judged from the exception. Otherwise the folder itself
// decides: gone, not writable (errnoReason), or fine, which gives an empty text.
QString FatalOutputProblem(const std::exception& failure, const QString& dir) {
  if (auto* e = dynamic_cast<const mapistore::StoreError*>(&failure))
    if (e->status() == mapistore::Status::DiskFull) return QStringLiteral("the disk is full");
  std::error_code ec;
  // is_directory also returns false when the check itself fails, so a folder that cannot be
  // examined reads as no longer there.
  if (!std::filesystem::is_directory(std::filesystem::path(dir.toStdString()), ec))
    return QStringLiteral("the output folder %1 is no longer there").arg(dir);
  if (int err = probe(dir)) return errnoReason(err, dir);
  return QString();
}

}  // namespace mailvert
