/*
 * Implements the parts of the mailbox records that need code. The FolderContents destructor
 * removes its work folder. ST_OST_FILE packs and unpacks its per-attachment lists as
 * AttachmentEntry values. CurrentContents gives the process-wide slot, and MessageRow derives a
 * list row from a record, keeping its own date text only when that text differs from the formatted
 * delivery time.
 */
#include "mailbox/records.h"

#include <QFile>

#include "mailbox/message_time.h"

#include <algorithm>
#include <filesystem>

namespace mailvert {

FolderContents::~FolderContents() {
  // The error_code overload reports a failure in `ec` instead of throwing, and the result is never
  // checked.
  if (deleteOnRelease && !tempFolder.isEmpty()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(tempFolder).toStdString()), ec);
  }
}

QList<AttachmentEntry> ST_OST_FILE::attachments() const {
  // The count follows the longer of the path and embedded lists; any other list that is shorter
  // yields default values through value(i), with `complete` defaulting to true.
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
  // Each per-attachment list gets exactly one element here, so index i names the same attachment
  // in all of them.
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

MessageRow::Kind MessageRow::kindOf(const QString& messageClass) {
  // Matches the class itself or a subclass below it, ignoring case: for IPM.Task, "ipm.task" and
  // "IPM.Task.Custom" match but "IPM.TaskRequest" does not.
  auto is = [&messageClass](const char* prefix) {
    const QLatin1String p(prefix);
    return messageClass.compare(p, Qt::CaseInsensitive) == 0 ||
           (messageClass.startsWith(p, Qt::CaseInsensitive) && messageClass.size() > p.size() &&
            messageClass.at(p.size()) == QLatin1Char('.'));
  };
  // The first matching group wins; any other class, an empty one included, is Mail.
  if (is("IPM.Appointment") || is("IPM.Schedule.Meeting") || is("IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}"))
    return Kind::Calendar;
  if (is("IPM.Contact") || is("IPM.DistList")) return Kind::Contact;
  if (is("IPM.Task") || is("IPM.TaskRequest")) return Kind::Task;
  if (is("IPM.StickyNote")) return Kind::Note;
  if (is("IPM.Activity")) return Kind::Journal;
  return Kind::Mail;
}

MessageRow MessageRow::fromRecord(const ST_OST_FILE& record) {
  MessageRow row;
  row.from = record.from;
  row.to = record.to;
  row.subject = record.subject;
  row.deliveryTime = record.deliveryTime;
  bool numeric = false;
  const int number = record.number.toInt(&numeric);
  // A number that does not parse or is not positive becomes 0, which key() shows as an empty text.
  row.number = numeric && number > 0 ? number : 0;
  row.sourceIndex = record.sourceIndex;
  // Only the canonical form of a count is kept: "3" gives 3, while "03" or "many" give -1.
  const int attachments = record.attachmentCount.toInt(&numeric);
  // The list marks every count other than "0"; a text that is no plain count keeps its mark.
  row.attachments = numeric && attachments >= 0 && QString::number(attachments) == record.attachmentCount ? attachments : -1;
  row.kind = kindOf(record.messageClass);
  // Must come after deliveryTime is set, because setDateText compares the text against the one
  // formatted from it.
  row.setDateText(record.dateText);
  return row;
}

void MessageRow::setDateText(const QString& text) {
  // A text equal to the formatted delivery time is not stored, and dateText() makes it again on
  // demand; an invalid time formats as "Invalid DateTime".
  ownDateText_ = text != formattedDate();
  dateText_ = ownDateText_ ? text : QString();
}

QString MessageRow::formattedDate() const { return FormatMessageTime(deliveryTime); }

}  // namespace mailvert
