/*
 * Maps the errno of a failed file operation to the Status that a StoreError carries.
 */
#include "mapistore/store_error.h"

#include <cerrno>

namespace mapistore {

Status statusForErrno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Status::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return Status::NoAccess;
    case ENOENT:
    case ENOTDIR:
      return Status::NotFound;
    // Any errno not listed, such as EIO, becomes DiskError.
    default:
      return Status::DiskError;
  }
}

}  // namespace mapistore
