#include "mapistore/message.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mapistore/store_error.h"

namespace mapistore {

Binary attachmentBytes(const Attachment& a) {
  if (a.dataFile.empty()) return a.data;
  std::ifstream in(a.dataFile, std::ios::binary);
  if (!in) throw StoreError(Status::NotFound, "cannot open attachment file " + a.dataFile);
  Binary out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw StoreError(Status::DiskError, "cannot read attachment file " + a.dataFile);
  return out;
}

uint64_t attachmentSize(const Attachment& a) {
  if (a.dataFile.empty()) return a.data.size();
  std::error_code ec;
  auto n = std::filesystem::file_size(a.dataFile, ec);
  if (ec) throw StoreError(Status::NotFound, "cannot stat attachment file " + a.dataFile);
  return n;
}

}  // namespace mapistore
