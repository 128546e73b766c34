#include "export/item_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "mapistore/tags.h"

namespace mailvert {

using mapistore::FileTime;
using mapistore::facade::Item;
namespace tags = mapistore::tags;

namespace {

constexpr int kCodePageLatin1 = 28591;
constexpr int kCodePageUtf8 = 65001;
const QString kLatin1Label = QStringLiteral("iso-8859-1");
const QString kUtf8Label = QStringLiteral("utf-8");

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

// The code page and bytes of an HTML body. Chooses the charset the mode asks for; when the text
// does not fit it, UTF-8; the body's own charset declaration is made to agree with the bytes.
struct EncodedHtml {
  int codePage = kCodePageUtf8;
  QByteArray bytes;
};

std::optional<QByteArray> encodeIn(const QString& text, const QString& charset) {
  if (charset.compare(kUtf8Label, Qt::CaseInsensitive) == 0 || charset.compare("utf8", Qt::CaseInsensitive) == 0)
    return text.toUtf8();
  QStringEncoder enc(charset.toLatin1().constData());
  if (!enc.isValid()) return std::nullopt;
  QByteArray out = enc.encode(text);
  if (enc.hasError()) return std::nullopt;
  return out;
}

EncodedHtml encodeHtml(QString& body, CharsetMode mode, int recordCodePage) {
  EncodedHtml out;
  if (mode == CharsetMode::Latin1) {
    AlignHtmlCharsetLabel(body, kLatin1Label);
    out.codePage = kCodePageLatin1;
    out.bytes = body.toLatin1();
    return out;
  }
  if (mode == CharsetMode::None) {
    // Keep the declared charset when it can hold the text; else the message's code page.
    QString declared = DeclaredHtmlCharset(body);
    int cp = declared.isEmpty() ? 0 : mapistore::facade::codePageForCharset(utf8(declared));
    if (cp != 0 && cp != 1200) {
      if (auto bytes = encodeIn(body, declared)) {
        out.codePage = cp;
        out.bytes = *bytes;
        return out;
      }
    }
    if (recordCodePage != 0 && recordCodePage != 1200) {
      QString name = QString::fromStdString(mapistore::facade::charsetForCodePage(recordCodePage));
      if (!name.isEmpty()) {
        QString relabelled = body;
        if (!declared.isEmpty()) AlignHtmlCharsetLabel(relabelled, name);
        if (auto bytes = encodeIn(relabelled, name)) {
          body = relabelled;
          out.codePage = recordCodePage;
          out.bytes = *bytes;
          return out;
        }
      }
    }
  }
  AlignHtmlCharsetLabel(body, kUtf8Label);
  out.codePage = kCodePageUtf8;
  out.bytes = body.toUtf8();
  return out;
}

bool fitsLatin1(const QString& s) {
  for (QChar c : s)
    if (c.unicode() > 0xFF) return false;
  return true;
}

// In Latin1 mode, UTF-8 is used instead when any text of the message does not fit Latin-1.
CharsetMode effectiveMode(const ST_OST_FILE& r, CharsetMode mode) {
  if (mode != CharsetMode::Latin1) return mode;
  const QString* texts[] = {&r.body, &r.htmlBody, &r.subject, &r.from, &r.to, &r.cc, &r.bcc, &r.senderName};
  for (const QString* t : texts)
    if (!fitsLatin1(*t)) return CharsetMode::Utf8;
  for (const auto& rcpt : r.recipients)
    if (!fitsLatin1(rcpt.displayName) || !fitsLatin1(rcpt.emailAddress)) return CharsetMode::Utf8;
  for (const auto& n : r.attachmentNames)
    if (!fitsLatin1(n)) return CharsetMode::Utf8;
  return mode;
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

QString attachmentLabel(const ST_OST_FILE& r, int i) {
  QString name = i < r.attachmentNames.size() ? r.attachmentNames[i] : QString();
  if (name.isEmpty() && i < r.attachmentPaths.size()) name = QFileInfo(r.attachmentPaths[i]).fileName();
  if (name.isEmpty() && i < r.attachmentEmbedded.size() && r.attachmentEmbedded[i])
    name = r.attachmentEmbedded[i]->subject;
  if (name.isEmpty()) name = QStringLiteral("attachment %1").arg(i + 1);
  return name;
}

}  // namespace

FillNotes fillItem(Item& item, ST_OST_FILE& r, CharsetMode mode);

namespace {

void addAttachments(Item& item, const ST_OST_FILE& r, CharsetMode mode, FillNotes& notes) {
  const int count = int(std::max(r.attachmentPaths.size(), r.attachmentEmbedded.size()));
  if (count == 0) return;
  auto attachments = item.GetAttachments();
  for (int i = 0; i < count; ++i) {
    QString label = attachmentLabel(r, i);
    if (i < r.attachmentEmbedded.size() && r.attachmentEmbedded[i]) {
      ST_OST_FILE inner = *r.attachmentEmbedded[i];  // the reading's record stays as read
      QString name = i < r.attachmentNames.size() && !r.attachmentNames[i].isEmpty() ? r.attachmentNames[i]
                                                                                      : inner.subject;
      auto embedded = attachments->AddEmbeddedItem(utf8(inner.messageClass), utf8(name));
      FillNotes innerNotes = fillItem(*embedded, inner, mode);
      for (const auto& p : innerNotes.problems) notes.problems << QStringLiteral("in \"%1\": ").arg(label) + p;
      continue;
    }
    const QString path = i < r.attachmentPaths.size() ? r.attachmentPaths[i] : QString();
    std::error_code ec;
    if (path.isEmpty() || !std::filesystem::is_regular_file(std::filesystem::path(path.toStdString()), ec)) {
      notes.problems << QStringLiteral("attachment \"%1\" is missing (it could not be read from the mailbox)")
                            .arg(label);
      continue;
    }
    auto a = attachments->AddAttachment(utf8(path), mapistore::facade::AttachFile, 1, utf8(path));
    QString name = i < r.attachmentNames.size() ? r.attachmentNames[i] : QString();
    if (!name.isEmpty()) a->SetFileName(utf8(name));
    QString cid = i < r.attachmentContentIds.size() ? r.attachmentContentIds[i] : QString();
    a->SetContentId(utf8(cid));
    QString mime = i < r.attachmentMimeTypes.size() ? r.attachmentMimeTypes[i] : QString();
    a->SetMimeType(utf8(mime));
    const QString& html = r.bodyIsHtml ? r.body : r.htmlBody;
    if (!cid.isEmpty() && html.contains(QStringLiteral("cid:") + cid, Qt::CaseInsensitive)) {
      a->SetHidden(true);
      a->SetProperty(tags::PR_ATTACH_FLAGS, int32_t(4));  // referenced from the HTML body
    }
    if (i < r.attachmentComplete.size() && !r.attachmentComplete[i])
      notes.problems << QStringLiteral("attachment \"%1\" is incomplete (the mailbox did not deliver all its bytes)")
                            .arg(label);
  }
}

}  // namespace

// ------------------------------------------------------------------------------------ charset

void FixHtmlCharset(CharsetMode mode, QString& body) {
  if (body.isEmpty()) return;
  int end = body.indexOf(QStringLiteral("\"></head>"));
  if (end < 0) return;
  int at = body.left(end).indexOf(QStringLiteral("charset="));
  if (at < 0) return;
  QString declared = body.mid(at + 8, end - (at + 8));
  if (declared.isEmpty()) return;
  if (mode == CharsetMode::Latin1)
    body.replace(declared, kLatin1Label);
  else if (mode == CharsetMode::Utf8)
    body.replace(declared, kUtf8Label);
}

namespace {
const QRegularExpression& metaElement() {
  static const QRegularExpression re(QStringLiteral("<meta\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
  return re;
}
const QRegularExpression& charsetValue() {
  static const QRegularExpression re(QStringLiteral("charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_:.\\-]+)"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}
}  // namespace

QString DeclaredHtmlCharset(const QString& html) {
  auto it = metaElement().globalMatch(html);
  while (it.hasNext()) {
    auto m = charsetValue().match(it.next().captured(0));
    if (m.hasMatch()) return m.captured(1);
  }
  return QString();
}

void AlignHtmlCharsetLabel(QString& html, const QString& charset) {
  // Collect first, then replace from the end so offsets stay valid.
  struct Span {
    qsizetype start, length;
  };
  QList<Span> spans;
  auto it = metaElement().globalMatch(html);
  while (it.hasNext()) {
    auto meta = it.next();
    auto m = charsetValue().match(meta.captured(0));
    if (m.hasMatch() && m.captured(1).compare(charset, Qt::CaseInsensitive) != 0)
      spans.push_back({meta.capturedStart(0) + m.capturedStart(1), m.capturedLength(1)});
  }
  for (auto s = spans.rbegin(); s != spans.rend(); ++s) html.replace(s->start, s->length, charset);
}

bool FitsCharset(const QString& text, const QString& charset) { return encodeIn(text, charset).has_value(); }

// -------------------------------------------------------------------------------------- dates

namespace {
constexpr qint64 kEpochDifferenceMs = 11644473600000LL;  // 1601-01-01 to 1970-01-01
const QDate kOleEpoch(1899, 12, 30);
}  // namespace

std::optional<FileTime> FileTimeFromOleDate(const DateTimeValue& v) {
  if (!v.valid || !std::isfinite(v.value) || v.value < 1.0 || v.value > 2958465.0) return std::nullopt;
  double days = std::floor(v.value);
  qint64 ms = std::llround((v.value - days) * 86400000.0);
  if (ms >= 86400000) {
    days += 1;
    ms -= 86400000;
  }
  QDateTime local(kOleEpoch.addDays(qint64(days)), QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::LocalTime);
  if (!local.isValid()) return std::nullopt;
  qint64 utcMs = local.toMSecsSinceEpoch();
  return FileTime{uint64_t(utcMs + kEpochDifferenceMs) * 10000ULL};
}

DateTimeValue OleDateFromFileTime(FileTime t) {
  DateTimeValue out;
  qint64 ms = qint64(t.ticks / 10000ULL) - kEpochDifferenceMs;
  QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  if (!local.isValid()) {
    out.valid = false;
    return out;
  }
  double days = double(kOleEpoch.daysTo(local.date()));
  out.value = days + double(local.time().msecsSinceStartOfDay()) / 86400000.0;
  return out;
}

// ------------------------------------------------------------------------------------ FillItem

FillNotes FillItem(Item& item, ST_OST_FILE& r, CharsetMode mode) { return fillItem(item, r, mode); }

FillNotes fillItem(Item& item, ST_OST_FILE& r, CharsetMode mode) {
  FillNotes notes;
  CharsetMode m = effectiveMode(r, mode);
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
  if (!htmlBody.isEmpty()) {
    item.SetBodyFormat(mapistore::facade::BodyFormatHtml);
    FixHtmlCharset(m, htmlBody);
    EncodedHtml html = encodeHtml(htmlBody, m, r.internetCodePage);
    item.SetInternetCodepage(html.codePage);
    item.SetHTMLBody(mapistore::Binary(html.bytes.begin(), html.bytes.end()));
    if (r.bodyIsHtml) r.body = htmlBody;
    else r.htmlBody = htmlBody;
  } else {
    item.SetBodyFormat(mapistore::facade::BodyFormatPlain);
  }
  if (!r.bodyIsHtml) item.SetBody(utf8(r.body));
  if (!r.rtfCompressed.isEmpty())
    item.SetProperty(tags::PR_RTF_COMPRESSED, mapistore::Binary(r.rtfCompressed.begin(), r.rtfCompressed.end()));
  item.SetCC(utf8(r.cc));
  item.SetBCC(utf8(r.bcc));
  item.SetMessageClass(utf8(r.messageClass));
  setDates(item, r);
  addRecipients(item, r);
  addAttachments(item, r, m, notes);
  switch (r.importance) {  // the reader's 0 normal, 1 low, 2 high
    case 1: item.SetImportance(0); break;
    case 2: item.SetImportance(2); break;
    default: item.SetImportance(1); break;
  }
  if (!r.messageId.isEmpty()) item.SetMessageId(utf8(r.messageId));
  if (!r.transportHeaders.isEmpty()) item.SetTransportHeaders(utf8(r.transportHeaders));
  if (!r.inReplyTo.isEmpty()) item.SetProperty(tags::PR_IN_REPLY_TO_ID, utf8(r.inReplyTo));
  if (!r.references.isEmpty()) item.SetProperty(tags::PR_INTERNET_REFERENCES, utf8(r.references));
  if (!r.replyToNames.isEmpty()) item.SetProperty(tags::PR_REPLY_RECIPIENT_NAMES, utf8(r.replyToNames));
  if (!r.replyToEntries.isEmpty())
    item.SetProperty(tags::PR_REPLY_RECIPIENT_ENTRIES,
                     mapistore::Binary(r.replyToEntries.begin(), r.replyToEntries.end()));
  if (r.sensitivity > 0) item.SetProperty(tags::PR_SENSITIVITY, int32_t(r.sensitivity));
  if (r.flagStatus > 0) item.SetProperty(tags::PR_FLAG_STATUS, int32_t(r.flagStatus));
  // Read unless the mailbox says otherwise.
  int32_t flags = r.messageFlags < 0 || (r.messageFlags & 0x1) ? 0x1 : 0x0;
  if (item.message().attachments.size() > 0) flags |= 0x10;  // has attachments
  item.SetMessageFlags(flags);
  return notes;
}

// ----------------------------------------------------------------------------------- preview

void RenderPreview(PstSession& session, const QString& mhtmlPath, const QString& key) {
  auto contents = CurrentContents().get();
  if (!contents) return;
  for (const auto& record : contents->records) {
    if (!record || record->number != key) continue;
    if (record->messageClass.compare(QStringLiteral("IPM.Note"), Qt::CaseInsensitive) != 0 || !session.session)
      return;
    QString temp = QDir(QDir::tempPath()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".msg");
    auto item = session.session->CreateMsgFileItem(utf8(temp), "IPM.NOTE", mapistore::facade::MsgFormatUnicode);
    ST_OST_FILE copy = *record;  // the preview does not change the shown record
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
    return;
  }
}

}  // namespace mailvert
