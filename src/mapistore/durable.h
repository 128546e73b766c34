#pragma once
// Making a finished output durable: its bytes reach the disk before its final name appears, and the
// name itself reaches the disk after the rename. A power cut then leaves the old state or the whole
// new file, never a finished name on an empty file.
#include <string>

namespace mapistore {

// fsync of the open file `fd`; throws StoreError (naming `path`) on failure.
void syncDescriptor(int fd, const std::string& path);
// fsync of the file at `path`.
void syncFile(const std::string& path);
// fsync of the directory that holds `path` (after a rename into it).
void syncParentDirectory(const std::string& path);

}  // namespace mapistore
