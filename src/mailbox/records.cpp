#include "mailbox/records.h"

#include <QFile>

#include <filesystem>

namespace mailvert {

FolderContents::~FolderContents() {
  if (deleteOnRelease && !tempFolder.isEmpty()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(tempFolder).toStdString()), ec);
  }
}

ContentsSlot& CurrentContents() {
  static ContentsSlot slot;
  return slot;
}

}  // namespace mailvert
