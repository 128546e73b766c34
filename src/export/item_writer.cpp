#include "export/item_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <filesystem>

#include "mailbox/message_time.h"
#include "mapistore/tags.h"

namespace mailvert {

using mapistore::FileTime;
using mapistore::facade::Item;
namespace tags = mapistore::tags;

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

// "Name <address>" or a bare address or a bare name.
struct NameAddress {
  QString name;
  QString address;
};

NameAddress splitNameAddress(const QString& text) {
  NameAddress out;
  QString t = text.trimmed();
  int open = t.lastIndexOf('<');
  int close = t.lastIndexOf('>');
  if (open >= 0 && close > open) {
    out.address = t.mid(open + 1, close - open - 1).trimmed();
    out.name = t.left(open).trimmed();
    if (out.name.size() >= 2 && out.name.startsWith('"') && out.name.endsWith('"'))
      out.name = out.name.mid(1, out.name.size() - 2);
  } else if (t.contains('@') && !t.contains(' ')) {
    out.address = t;
  } else {
    out.name = t;
  }
  return out;
}

// The entries "Name <a@b>" of a recipient text as the mailbox reader joins them (separated by
// ","); names may themselves hold commas, so entries are found by their address brackets.
QList<NameAddress> parseRecipientText(const QString& text) {
  QList<NameAddress> out;
  static const QRegularExpression entry(QStringLiteral("\\s*([^<>]*?)\\s*<([^<>@\\s]+@[^<>\\s]+)>\\s*,?"));
  auto it = entry.globalMatch(text);
  while (it.hasNext()) {
    auto m = it.next();
    NameAddress na;
    na.name = m.captured(1).trimmed();
    if (na.name.startsWith(',')) na.name = na.name.mid(1).trimmed();
    na.address = m.captured(2).trimmed();
    out.push_back(na);
  }
  return out;
}

QString addressTypeFor(const QString& address, const QString& given) {
  if (!given.isEmpty()) return given;
  if (address.contains('@')) return QStringLiteral("SMTP");
  if (address.startsWith('/')) return QStringLiteral("EX");
  return QString();
}

void setSender(Item& item, const ST_OST_FILE& r) {
  NameAddress fromText = splitNameAddress(r.from);
  QString name = r.senderName.isEmpty() ? fromText.name : r.senderName;
  QString address = r.senderAddress;
  QString type = addressTypeFor(address, r.senderAddressType);
  // The Internet address: the one kept beside an Exchange address, else the one the text shows.
  QString smtp = r.senderSmtpAddress;
  if (smtp.isEmpty() && address.contains('@')) smtp = address;
  if (smtp.isEmpty() && fromText.address.contains('@')) smtp = fromText.address;
  if (address.isEmpty() && !smtp.isEmpty()) {
    address = smtp;
    type = QStringLiteral("SMTP");
  }
  if (name.isEmpty() && address.isEmpty()) return;
  item.SetSender(utf8(name), utf8(address), utf8(type), utf8(smtp));
}

void addRecipients(Item& item, const ST_OST_FILE& r) {
  if (!r.recipients.isEmpty()) {
    for (const auto& rc : r.recipients) {
      if (rc.displayName.isEmpty() && rc.emailAddress.isEmpty() && rc.smtpAddress.isEmpty()) continue;
      int type = rc.type >= 1 && rc.type <= 3 ? rc.type : 1;
      QString address = rc.emailAddress.isEmpty() ? rc.smtpAddress : rc.emailAddress;
      QString smtp = rc.smtpAddress.isEmpty() && address.contains('@') ? address : rc.smtpAddress;
      QString addrType = rc.emailAddress.isEmpty() && !rc.smtpAddress.isEmpty()
                             ? QStringLiteral("SMTP")
                             : addressTypeFor(address, rc.addressType);
      item.AddRecipient(type, utf8(rc.displayName), utf8(address), utf8(addrType), utf8(smtp));
    }
    return;
  }
  // No structured rows: take the addresses the display texts carry.
  const QString* texts[] = {&r.to, &r.cc, &r.bcc};
  for (int type = 1; type <= 3; ++type)
    for (const auto& na : parseRecipientText(*texts[type - 1]))
      item.AddRecipient(type, utf8(na.name), utf8(na.address), "SMTP", utf8(na.address));
}

void setDates(Item& item, const ST_OST_FILE& r) {
  auto delivery = FileTimeFromOleDate(r.deliveryTime);
  auto submit = FileTimeFromOleDate(r.submitTime);
  auto received = delivery ? delivery : submit;
  auto sent = submit ? submit : delivery;
  if (received) {
    item.SetDeliveryTime(*received);
    item.SetCreationTime(*received);
    item.SetLastModificationTime(*received);
  }
  if (sent) item.SetSubmitTime(*sent);
}

QString attachmentLabel(const AttachmentEntry& a, int i) {
  QString name = a.name;
  if (name.isEmpty()) name = QFileInfo(a.path).fileName();
  if (name.isEmpty() && a.embedded) name = a.embedded->subject;
  if (name.isEmpty()) name = QStringLiteral("attachment %1").arg(i + 1);
  return name;
}

}  // namespace

FillNotes fillItem(Item& item, ST_OST_FILE& r, CharsetMode mode);

namespace {

void addAttachments(Item& item, const ST_OST_FILE& r, CharsetMode mode, FillNotes& notes) {
  const QList<AttachmentEntry> entries = r.attachments();
  if (entries.isEmpty()) return;
  auto attachments = item.GetAttachments();
  for (int i = 0; i < int(entries.size()); ++i) {
    const AttachmentEntry& entry = entries[i];
    QString label = attachmentLabel(entry, i);
    if (entry.embedded) {
      ST_OST_FILE inner = *entry.embedded;  // the reading's record stays as read
      QString name = !entry.name.isEmpty() ? entry.name : inner.subject;
      auto embedded = attachments->AddEmbeddedItem(utf8(inner.messageClass), utf8(name));
      FillNotes innerNotes = fillItem(*embedded, inner, mode);
      for (const auto& p : innerNotes.problems) notes.problems << QStringLiteral("in \"%1\": ").arg(label) + p;
      continue;
    }
    const QString& path = entry.path;
    std::error_code ec;
    if (path.isEmpty() || !std::filesystem::is_regular_file(std::filesystem::path(path.toStdString()), ec)) {
      notes.problems << QStringLiteral("attachment \"%1\" is missing (it could not be read from the mailbox)")
                            .arg(label);
      continue;
    }
    auto a = attachments->AddAttachment(utf8(path), mapistore::facade::AttachFile, 1, utf8(path));
    if (!entry.name.isEmpty()) a->SetFileName(utf8(entry.name));
    const QString& cid = entry.contentId;
    a->SetContentId(utf8(cid));
    a->SetMimeType(utf8(entry.mimeType));
    if (!cid.isEmpty() && r.bodyIsHtml && r.body.contains(QStringLiteral("cid:") + cid, Qt::CaseInsensitive)) {
      a->SetHidden(true);
      a->SetProperty(tags::PR_ATTACH_FLAGS, int32_t(4));  // referenced from the HTML body
    }
    if (!entry.complete)
      notes.problems << QStringLiteral("attachment \"%1\" is incomplete (the mailbox did not deliver all its bytes)")
                            .arg(label);
  }
}

}  // namespace

// ------------------------------------------------------------------------------------ FillItem

FillNotes FillItem(Item& item, ST_OST_FILE& r, CharsetMode mode) { return fillItem(item, r, mode); }

FillNotes fillItem(Item& item, ST_OST_FILE& r, CharsetMode mode) {
  FillNotes notes;
  CharsetMode m = EffectiveCharsetMode(r, mode);
  item.SetSubject(utf8(r.subject));
  setSender(item, r);
  item.SetTo(utf8(r.to));
  if (m == CharsetMode::Latin1)
    item.SetInternetCodepage(kCodePageLatin1);
  else if (m == CharsetMode::Utf8)
    item.SetInternetCodepage(kCodePageUtf8);
  else if (r.internetCodePage != 0)
    item.SetInternetCodepage(r.internetCodePage);
  if (r.bodyIsHtml) {
    item.SetBodyFormat(mapistore::facade::BodyFormatHtml);
    FixHtmlCharset(m, r.body);
    EncodedHtml html = EncodeHtmlBody(r.body, m, r.internetCodePage);
    item.SetInternetCodepage(html.codePage);
    item.SetHTMLBody(mapistore::Binary(html.bytes.begin(), html.bytes.end()));
  } else {
    item.SetBodyFormat(mapistore::facade::BodyFormatPlain);
    item.SetBody(utf8(r.body));
  }
  item.SetCC(utf8(r.cc));
  item.SetBCC(utf8(r.bcc));
  item.SetMessageClass(utf8(r.messageClass));
  setDates(item, r);
  addRecipients(item, r);
  if (!r.bodyComplete)
    notes.problems << QStringLiteral("the body is incomplete (the mailbox did not deliver all its bytes)");
  addAttachments(item, r, m, notes);
  switch (r.importance) {  // the reader's 0 normal, 1 low, 2 high
    case 1: item.SetImportance(0); break;
    case 2: item.SetImportance(2); break;
    default: item.SetImportance(1); break;
  }
  if (!r.messageId.isEmpty()) item.SetMessageId(utf8(r.messageId));
  if (!r.transportHeaders.isEmpty()) item.SetTransportHeaders(utf8(r.transportHeaders));
  int32_t flags = 0x1;  // read
  if (item.message().attachments.size() > 0) flags |= 0x10;  // has attachments
  item.SetMessageFlags(flags);
  return notes;
}

// ----------------------------------------------------------------------------------- preview

void RenderPreview(PstSession& session, const QString& mhtmlPath, const ST_OST_FILE& record) {
  if (record.messageClass.compare(QStringLiteral("IPM.Note"), Qt::CaseInsensitive) != 0 || !session.session) return;
  QString temp = QDir(QDir::tempPath()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".msg");
  auto item = session.session->CreateMsgFileItem(utf8(temp), "IPM.NOTE", mapistore::facade::MsgFormatUnicode);
  ST_OST_FILE copy = record;  // the preview does not change the shown record
  FillItem(*item, copy, CharsetMode::Latin1);
  // Written beside the target and moved over it, so a failure leaves the old file untouched.
  QString part = mhtmlPath + QStringLiteral(".part");
  try {
    item->SaveItemToFile(utf8(part), mapistore::facade::SaveAsMhtml);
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

}  // namespace mailvert
