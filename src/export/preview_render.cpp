#include "export/preview_render.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <filesystem>
#include <exception>

#include "export/item_writer.h"
#include "export/pst_session.h"
#include "mailbox/records.h"
#include "mapistore/message.h"
#include "mapistore/mime/mime_writer.h"
#include "mapistore/tags.h"
#include "platform/work_folder.h"

namespace mailvert {
namespace {

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

// What the preview shows of a record, as the store component takes a message.
mapistore::Message previewMessage(const ST_OST_FILE& record) {
  using namespace mapistore;
  using namespace mapistore::tags;
  Message message;
  PropertyBag& props = message.props;
  props.set(PR_MESSAGE_CLASS, utf8(record.messageClass.isEmpty() ? QStringLiteral("IPM.Note")
                                                                   : record.messageClass));
  props.set(PR_SUBJECT, utf8(record.subject));
  if (!record.to.isEmpty()) props.set(PR_DISPLAY_TO, utf8(record.to));
  if (!record.senderName.isEmpty()) props.set(PR_SENT_REPRESENTING_NAME, utf8(record.senderName));
  if (!record.senderAddress.isEmpty())
    props.set(PR_SENT_REPRESENTING_EMAIL_ADDRESS, utf8(record.senderAddress));
  // The body as read: HTML stays HTML (already decoded text), plain text becomes a page.
  if (record.bodyIsHtml) props.set(PR_HTML, utf8(record.body));
  else props.set(PR_BODY, utf8(record.body));

  // The inline pictures the body refers to come along; the writer keeps only those it links.
  for (const AttachmentEntry& entry : record.attachments()) {
    const QString& path = entry.path;
    if (path.isEmpty() || !QFile::exists(path)) continue;
    Attachment attachment;
    attachment.props.set(PR_ATTACH_METHOD, int32_t(1));
    attachment.props.set(PR_ATTACH_LONG_FILENAME, utf8(entry.name.isEmpty() ? QFileInfo(path).fileName() : entry.name));
    if (!entry.mimeType.isEmpty()) attachment.props.set(PR_ATTACH_MIME_TAG, utf8(entry.mimeType));
    if (!entry.contentId.isEmpty()) attachment.props.set(PR_ATTACH_CONTENT_ID, utf8(entry.contentId));
    attachment.dataFile = QFile::encodeName(path).toStdString();
    message.attachments.push_back(std::move(attachment));
  }
  return message;
}

}  // namespace

void RenderPreview(PstSession& session, const QString& mhtmlPath, const ST_OST_FILE& record) {
  if (record.messageClass.compare(QStringLiteral("IPM.Note"), Qt::CaseInsensitive) != 0 || !session.session) return;
  QString temp = QDir(TemporaryFolder()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".msg");
  auto item = session.session->CreateMsgFileItem(temp.toStdString(), "IPM.NOTE", mapistore::facade::MsgFormatUnicode);
  ST_OST_FILE copy = record;  // the preview does not change the shown record
  FillItem(*item, copy, CharsetMode::Latin1, StoredProperties::Leave);
  // Written beside the target and moved over it, so a failure leaves the old file untouched.
  QString part = mhtmlPath + QStringLiteral(".part");
  try {
    item->SaveItemToFile(part.toStdString(), mapistore::facade::SaveAsMhtml);
  } catch (...) {
    QFile::remove(part);
    QFile::remove(temp);
    throw;
  }
  QFile::remove(temp);
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(part.toStdString()), std::filesystem::path(mhtmlPath.toStdString()),
                          ec);
  if (ec) {
    QFile::remove(part);
    throw mapistore::StoreError(mapistore::Status::DiskError,
                                "cannot replace " + mhtmlPath.toStdString() + ": " + ec.message());
  }
}

bool RenderPreviewFile(const ST_OST_FILE& record, const QString& path) {
  // A file left from the message shown before must never stand in for this one.
  QFile::remove(path);
  try {
    // Mail items go the way the writers fill them, so the preview shows what a save would write.
    PstSession session;
    RenderPreview(session, path, record);
  } catch (const std::exception&) {
    QFile::remove(path);
  }
  if (QFile::exists(path)) return true;
  // Items of other classes (and anything the item writer declined) are shown from the record.
  try {
    mapistore::writeMhtmlFile(previewMessage(record), QFile::encodeName(path).toStdString());
    return true;
  } catch (const std::exception&) {
    QFile::remove(path);
    return false;
  }
}

QString PreviewFilePath() {
  const QString root = WorkRoot();
  if (root.isEmpty()) return QString();
  const QString dir = root + QStringLiteral("/preview");
  if (!MakePrivatePath(dir)) return QString();
  return dir + QStringLiteral("/temp.mht");
}

}  // namespace mailvert
