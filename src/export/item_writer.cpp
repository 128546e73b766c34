#include "export/item_writer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>

#include "export/item_fields.h"
#include "export/property_copy.h"
#include "mailbox/message_time.h"
#include "mailbox/text_decoding.h"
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
  // The stored sender and represented sender stand (they may differ: mail sent on behalf of
  // someone); the record's sender fills in what the message does not store.
  static constexpr mapistore::PropTag kSenderTags[] = {
      tags::PR_SENDER_NAME, tags::PR_SENDER_EMAIL_ADDRESS, tags::PR_SENDER_ADDRTYPE, tags::PR_SENDER_SMTP_ADDRESS,
      tags::PR_SENT_REPRESENTING_NAME, tags::PR_SENT_REPRESENTING_EMAIL_ADDRESS,
      tags::PR_SENT_REPRESENTING_ADDRTYPE, tags::PR_SENT_REPRESENTING_SMTP_ADDRESS};
  std::vector<std::pair<mapistore::PropTag, mapistore::PropValue>> stored;
  for (mapistore::PropTag tag : kSenderTags)
    if (const mapistore::PropValue* v = item.message().props.get(tag)) stored.emplace_back(tag, *v);
  item.SetSender(utf8(name), utf8(address), utf8(type), utf8(smtp));
  for (auto& [tag, value] : stored) item.SetProperty(tag, std::move(value));
}

void addRecipients(Item& item, const ST_OST_FILE& r, bool copy) {
  if (copy) {
    // Every row with every column as stored.
    const int codePage = StringCodePage(r.properties);
    for (const PropertySet& row : r.recipientProperties) {
      mapistore::Recipient recipient;
      CopyPropertySet(row, recipient.props, CopiedObject::Recipient, codePage);
      item.message().recipients.push_back(std::move(recipient));
    }
    return;
  }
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

// The delivery time and the submit time from the record, each only when it holds one: a draft has
// no submit time and gets none. A time the message stores stands as stored (the record's is read
// from it, to the precision of its date value). Without stored creation and modification times they
// are the delivery time, else the submit time.
void setDates(Item& item, const ST_OST_FILE& r, bool copy) {
  auto stored = [&](std::uint16_t id) { return copy && r.properties.fileTime(id).has_value(); };
  auto delivery = FileTimeFromOleDate(r.deliveryTime);
  auto submit = FileTimeFromOleDate(r.submitTime);
  if (delivery && !stored(0x0E06)) item.SetDeliveryTime(*delivery);
  if (submit && !stored(0x0039)) item.SetSubmitTime(*submit);
  auto made = delivery ? delivery : submit;
  if (made && !stored(0x3007)) item.SetCreationTime(*made);
  if (made && !stored(0x3008)) item.SetLastModificationTime(*made);
}

QString attachmentLabel(const AttachmentEntry& a, int i) {
  QString name = a.name;
  if (name.isEmpty()) name = a.held ? a.held->fileName : QFileInfo(a.path).fileName();
  if (name.isEmpty() && a.embedded) name = a.embedded->subject;
  if (name.isEmpty()) name = QStringLiteral("attachment %1").arg(i + 1);
  return name;
}

}  // namespace

FillNotes fillItem(Item& item, ST_OST_FILE& r, CharsetMode mode, StoredProperties stored);

namespace {

void addAttachments(Item& item, const ST_OST_FILE& r, CharsetMode mode, bool copy, FillNotes& notes) {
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
      if (copy)
        CopyPropertySet(entry.properties, item.message().attachments.back().props, CopiedObject::Attachment,
                        StringCodePage(r.properties));
      FillNotes innerNotes =
          fillItem(*embedded, inner, mode, copy ? StoredProperties::Copy : StoredProperties::Leave);
      for (const auto& p : innerNotes.problems) notes.problems << QStringLiteral("in \"%1\": ").arg(label) + p;
      continue;
    }
    if (!entry.unread.isEmpty()) {
      notes.problems << QStringLiteral("attachment \"%1\" is missing: %2").arg(label, entry.unread);
      continue;
    }
    const QString& path = entry.path;
    std::shared_ptr<mapistore::facade::Attachment> a;
    if (entry.held) {
      const QByteArray& bytes = entry.held->bytes;
      a = attachments->AddAttachmentBytes(mapistore::Binary(bytes.begin(), bytes.end()), utf8(entry.held->fileName));
    } else {
      std::error_code ec;
      if (path.isEmpty() || !std::filesystem::is_regular_file(std::filesystem::path(path.toStdString()), ec)) {
        notes.problems << QStringLiteral("attachment \"%1\" is missing (it could not be read from the mailbox)")
                              .arg(label);
        continue;
      }
      a = attachments->AddAttachment(utf8(path), mapistore::facade::AttachFile, 1, utf8(path));
    }
    if (!entry.name.isEmpty()) a->SetFileName(utf8(entry.name));
    if (copy) {
      // The stored properties stand, but a name the mailbox stores empty is no name: the record's
      // name stays in the long, short and display names and the extension (readers take the
      // first name present, empty or not).
      static constexpr mapistore::PropTag kNames[] = {tags::PR_ATTACH_LONG_FILENAME, tags::PR_ATTACH_FILENAME,
                                                       tags::PR_DISPLAY_NAME, tags::PR_ATTACH_EXTENSION};
      std::vector<std::pair<mapistore::PropTag, std::string>> named;
      for (mapistore::PropTag tag : kNames)
        if (auto v = a->data().props.getString(tag); v && !v->empty()) named.emplace_back(tag, *v);
      CopyPropertySet(entry.properties, a->data().props, CopiedObject::Attachment, StringCodePage(r.properties));
      for (const auto& [tag, value] : named)
        if (auto v = a->data().props.getString(tag); v && v->empty()) a->SetProperty(tag, value);
    }
    const QString& cid = entry.contentId;
    a->SetContentId(utf8(cid));
    a->SetMimeType(utf8(entry.mimeType));
    // An image the HTML body shows is hidden from the attachment list, unless the message says.
    const QString& html = r.bodyIsHtml ? r.body : r.htmlBody;
    if (!cid.isEmpty() && html.contains(QStringLiteral("cid:") + cid, Qt::CaseInsensitive) &&
        !a->data().props.has(tags::PR_ATTACHMENT_HIDDEN) && !a->data().props.has(tags::PR_ATTACH_FLAGS)) {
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

FillNotes FillItem(Item& item, ST_OST_FILE& r, CharsetMode mode, StoredProperties stored) {
  return fillItem(item, r, mode, stored);
}

FillNotes fillItem(Item& item, ST_OST_FILE& r, CharsetMode mode, StoredProperties storedProperties) {
  FillNotes notes;
  CharsetMode m = EffectiveCharsetMode(r, mode);
  // The whole message as stored first; the record's fields go on top of it.
  const bool copy = storedProperties == StoredProperties::Copy && r.hasPropertySets;
  if (copy) CopyPropertySet(r.properties, item.message().props, CopiedObject::Message, StringCodePage(r.properties));
  auto stored = [&](std::uint16_t id) { return copy && r.properties.find(id) != nullptr; };
  item.SetSubject(utf8(r.subject));
  setSender(item, r);
  item.SetTo(utf8(r.to));
  if (m == CharsetMode::Latin1)
    item.SetInternetCodepage(kCodePageLatin1);
  else if (m == CharsetMode::Utf8)
    item.SetInternetCodepage(kCodePageUtf8);
  else if (r.internetCodePage != 0)
    item.SetInternetCodepage(r.internetCodePage);
  // Both bodies when the mailbox holds both; the record's body is the plain text when there is one.
  QString htmlBody = r.bodyIsHtml ? r.body : r.htmlBody;
  if (r.bodyIsHtml || !htmlBody.isEmpty()) {
    item.SetBodyFormat(mapistore::facade::BodyFormatHtml);
    FixHtmlCharset(m, htmlBody);
    // Without relabelling, the stored HTML body is the record's HTML: its bytes stand as stored,
    // whether stored as bytes or as a string.
    const PropertyEntry* storedHtml = copy ? r.properties.find(0x1013) : nullptr;
    const bool asStored =
        m == CharsetMode::None && storedHtml != nullptr &&
        TrimWhiteSpace(storedHtml->type == 0x0102 ? DecodeHtmlBody(storedHtml->value, r.internetCodePage)
                                                  : r.properties.string(0x1013)) == htmlBody;
    if (!asStored) {
      EncodedHtml html = EncodeHtmlBody(htmlBody, m, r.internetCodePage);
      item.SetInternetCodepage(html.codePage);
      item.SetHTMLBody(mapistore::Binary(html.bytes.begin(), html.bytes.end()));
    }
    if (r.bodyIsHtml) r.body = htmlBody;
    else r.htmlBody = htmlBody;
  } else {
    item.SetBodyFormat(mapistore::facade::BodyFormatPlain);
  }
  // The stored plain body is the record's body but for the white space the reader trims.
  if (!r.bodyIsHtml && !(stored(0x1000) && TrimWhiteSpace(r.properties.string(0x1000)) == r.body))
    item.SetBody(utf8(r.body));
  if (!r.rtfCompressed.isEmpty() && !stored(0x1009))
    item.SetProperty(tags::PR_RTF_COMPRESSED, mapistore::Binary(r.rtfCompressed.begin(), r.rtfCompressed.end()));
  item.SetCC(utf8(r.cc));
  item.SetBCC(utf8(r.bcc));
  item.SetMessageClass(utf8(r.messageClass));
  setDates(item, r, copy);
  addRecipients(item, r, copy);
  if (!r.bodyComplete)
    notes.problems << QStringLiteral("the body is incomplete (the mailbox did not deliver all its bytes)");
  addAttachments(item, r, m, copy, notes);
  if (!stored(0x0017)) {
    switch (r.importance) {  // the reader's 0 normal, 1 low, 2 high
      case 1: item.SetImportance(0); break;
      case 2: item.SetImportance(2); break;
      default: item.SetImportance(1); break;
    }
  }
  if (!r.messageId.isEmpty() && !stored(0x1035)) item.SetMessageId(utf8(r.messageId));
  if (!r.transportHeaders.isEmpty() && !stored(0x007D)) item.SetTransportHeaders(utf8(r.transportHeaders));
  // The flags as stored (read, unsent, ...); the writers keep has-attachments true to what they write.
  if (!stored(0x0E07)) {
    // Read unless the mailbox says otherwise.
    int32_t flags = r.messageFlags < 0 || (r.messageFlags & 0x1) ? 0x1 : 0x0;
    if (item.message().attachments.size() > 0) flags |= 0x10;  // has attachments
    item.SetMessageFlags(flags);
  }
  if (!r.inReplyTo.isEmpty() && !stored(0x1042)) item.SetProperty(tags::PR_IN_REPLY_TO_ID, utf8(r.inReplyTo));
  if (!r.references.isEmpty() && !stored(0x1039)) item.SetProperty(tags::PR_INTERNET_REFERENCES, utf8(r.references));
  if (!r.replyToNames.isEmpty() && !stored(0x0050))
    item.SetProperty(tags::PR_REPLY_RECIPIENT_NAMES, utf8(r.replyToNames));
  if (!r.replyToEntries.isEmpty() && !stored(0x004F))
    item.SetProperty(tags::PR_REPLY_RECIPIENT_ENTRIES,
                     mapistore::Binary(r.replyToEntries.begin(), r.replyToEntries.end()));
  if (r.sensitivity > 0 && !stored(0x0036)) item.SetProperty(tags::PR_SENSITIVITY, int32_t(r.sensitivity));
  if (r.flagStatus > 0 && !stored(0x1090)) item.SetProperty(tags::PR_FLAG_STATUS, int32_t(r.flagStatus));
  // The categories go with the fields as well (the EML's Keywords); a copy has them already.
  if (!copy) {
    const QStringList categories = Categories(r.properties);
    if (!categories.isEmpty()) {
      std::vector<std::string> values;
      for (const QString& c : categories) values.push_back(utf8(c));
      mapistore::NamedProperty keywords;
      keywords.propertySet = mapistore::psets::PS_PUBLIC_STRINGS;
      keywords.name = "Keywords";
      keywords.type = mapistore::PT_MV_UNICODE;
      item.message().props.setNamed(keywords, std::move(values));
    }
  }
  return notes;
}

}  // namespace mailvert
