#include "mailbox/records.h"

#include <filesystem>

namespace mailvert {

FolderContents::~FolderContents() {
  if (deleteOnRelease && !tempFolder.isEmpty()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(tempFolder.toStdString()), ec);
  }
}

ContentsSlot& CurrentContents() {
  static ContentsSlot slot;
  return slot;
}

}  // namespace mailvert
