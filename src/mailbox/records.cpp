#include "mailbox/records.h"

#include <QFile>

#include <algorithm>
#include <filesystem>

namespace mailvert {

FolderContents::~FolderContents() {
  if (deleteOnRelease && !tempFolder.isEmpty()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(tempFolder).toStdString()), ec);
  }
}

QList<AttachmentEntry> ST_OST_FILE::attachments() const {
  const qsizetype count = std::max(attachmentPaths.size(), attachmentEmbedded.size());
  QList<AttachmentEntry> entries;
  entries.reserve(count);
  for (qsizetype i = 0; i < count; ++i)
    entries.push_back({attachmentPaths.value(i), attachmentMimeTypes.value(i), attachmentContentIds.value(i),
                       attachmentNames.value(i), attachmentComplete.value(i, true), attachmentEmbedded.value(i),
                       attachmentStoredSizes.value(i), attachmentProperties.value(i), attachmentUnread.value(i), attachmentHeld.value(i)});
  return entries;
}

void ST_OST_FILE::addAttachment(AttachmentEntry entry) {
  attachmentBuffers.append(nullptr);
  attachmentPaths.append(std::move(entry.path));
  attachmentMimeTypes.append(std::move(entry.mimeType));
  attachmentContentIds.append(std::move(entry.contentId));
  attachmentNames.append(std::move(entry.name));
  attachmentComplete.append(entry.complete);
  attachmentEmbedded.append(std::move(entry.embedded));
  attachmentStoredSizes.append(entry.storedSize);
  attachmentProperties.append(std::move(entry.properties));
  attachmentUnread.append(std::move(entry.unread));
  attachmentHeld.append(std::move(entry.held));
}

ContentsSlot& CurrentContents() {
  static ContentsSlot slot;
  return slot;
}

}  // namespace mailvert
