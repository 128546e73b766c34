#include "mapistore/mime/gmime_util.h"

#include <cerrno>
#include <mutex>

namespace mapistore::mime {

void ensureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

Status statusForErrno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return Status::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return Status::NoAccess;
    case ENOENT:
    case ENOTDIR: return Status::NotFound;
    default: return Status::DiskError;
  }
}

}  // namespace mapistore::mime
