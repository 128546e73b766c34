#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace mapistore {

// Status codes a failing store operation carries (HRESULT values, so callers can show them).
enum class Status : uint32_t {
  Fail = 0x80004005,          // E_FAIL
  InvalidArgument = 0x80070057,
  NotFound = 0x8004010F,      // MAPI_E_NOT_FOUND
  DiskError = 0x80040116,     // MAPI_E_DISK_ERROR
  NoAccess = 0x80070005,      // E_ACCESSDENIED
  DiskFull = 0x80070070,      // ERROR_DISK_FULL as HRESULT
  NotSupported = 0x80040102,  // MAPI_E_NO_SUPPORT
  Cancelled = 0x80040501,
};

// The status of a failed file operation, by its errno: no space or the file size limit reached
// (ENOSPC, EDQUOT, EFBIG) is DiskFull, a refused permission or read-only file system NoAccess, a
// missing directory NotFound, anything else DiskError. Every writer of the store reports file
// failures through this one mapping.
Status statusForErrno(int err);

class StoreError : public std::runtime_error {
 public:
  StoreError(Status status, const std::string& what) : std::runtime_error(what), status_(status) {}
  Status status() const { return status_; }

 private:
  Status status_;
};

}  // namespace mapistore
