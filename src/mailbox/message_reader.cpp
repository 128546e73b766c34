// Reading the e-mails of a folder into ST_OST_FILE records.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <vector>
#include <cstring>
#include <limits>

#include "mailbox/engine_api.h"
#include "mailbox/engine_functions.h"
#include "mailbox/engine_operation.h"
#include "mailbox/message_time.h"
#include "mailbox/safe_names.h"
#include "mailbox/text_decoding.h"
#include "mapistore/tags.h"
#include "platform/work_folder.h"

namespace mailvert {
namespace {

namespace tags = mapistore::tags;

// The recipient's SIP URI (PidTagRecipientSipUri), which Exchange fills with the SMTP address.
constexpr mapistore::PropTag kRecipientSipUri = mapistore::makeTag(0x5FE5, mapistore::PT_UNICODE);

// Entry types of the stored sizes a reading is held against.
enum : std::uint32_t {
  kMessageSize = 0x0E08,
  kAttachSize = 0x0E20,
  kBody = 0x1000,
  kHtml = 0x1013,
  kAttachDataBinary = 0x3701,
};

constexpr size_t kAttachmentPiece = 64 * 1024;
constexpr std::uint32_t kTypeUnicode = 0x001F;
constexpr std::uint32_t kTypeBinary = 0x0102;
// The least a value takes that the mailbox stores over several blocks: only such values can go
// missing while the rest of the message reads.
constexpr qint64 kMultiBlockValue = 8176;
// Embedded messages within embedded messages, read by recursion: far beyond what mail clients
// make, and well within the stack.
constexpr int kMaxEmbeddingDepth = 64;

// Releases engine items when the scope ends (also when an exception passes through).
class ScopedItems {
 public:
  explicit ScopedItems(const EngineFunctions* fn) : fn_(fn) {}
  ~ScopedItems() {
    for (libpff_item_t* item : items_) {
      if (item != nullptr && fn_ != nullptr && fn_->libpff_item_free != nullptr) CallEngine(*fn_, fn_->libpff_item_free, &item);
    }
  }
  ScopedItems(const ScopedItems&) = delete;
  ScopedItems& operator=(const ScopedItems&) = delete;
  libpff_item_t* add(libpff_item_t* item) {
    if (item != nullptr) items_.push_back(item);
    return item;
  }
  void add(const QList<ItemHandle>& handles) {
    for (ItemHandle h : handles) add(ToEngine(h));
  }

 private:
  const EngineFunctions* fn_;
  std::vector<libpff_item_t*> items_;
};

QString JoinPath(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return {};
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QStringList ListedRecipients(const QList<std::pair<RecipientEntry, QString>>& rows, int type);

// The Internet address an SMTP-like property holds ("SMTP:" and "sip:" prefixes dropped); empty
// when the value is none (an Exchange address, a bare name).
QString InternetAddress(const QString& value) {
  QString v = value.trimmed();
  for (QLatin1String prefix : {QLatin1String("smtp:"), QLatin1String("sip:")})
    if (v.startsWith(prefix, Qt::CaseInsensitive)) v = v.mid(prefix.size()).trimmed();
  if (v.size() >= 2 && v.startsWith(QLatin1Char('<')) && v.endsWith(QLatin1Char('>'))) v = v.mid(1, v.size() - 2);
  const qsizetype at = v.lastIndexOf(QLatin1Char('@'));
  if (at <= 0 || at + 1 == v.size()) return {};
  for (QChar c : v)
    if (c.isSpace() || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char(',') || c == QLatin1Char(';'))
      return {};
  return v;
}

// The mailboxes of an address field's value ("Name <a@b>, \"Last, First\" <c@d>, e@f") as (display
// name, address): split at commas outside quotes and angle brackets; a group's name is dropped.
QList<std::pair<QString, QString>> MailboxesOfField(const QString& value) {
  QList<std::pair<QString, QString>> out;
  QStringList pieces;
  QString current;
  bool quoted = false;
  int angle = 0;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    if (quoted && c == QLatin1Char('\\') && i + 1 < value.size()) {
      current += value.at(++i);
      continue;
    }
    if (c == QLatin1Char('"')) quoted = !quoted;
    else if (!quoted && c == QLatin1Char('<')) ++angle;
    else if (!quoted && c == QLatin1Char('>') && angle > 0) --angle;
    if (!quoted && angle == 0 && (c == QLatin1Char(',') || c == QLatin1Char(';'))) {
      pieces << current;
      current.clear();
      continue;
    }
    if (!quoted && angle == 0 && c == QLatin1Char(':')) {  // "group: a, b;"
      current.clear();
      continue;
    }
    current += c;
  }
  pieces << current;
  for (QString piece : pieces) {
    piece = piece.simplified();
    const qsizetype open = piece.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = piece.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open) {
      QString shown = piece.left(open).trimmed();
      shown.remove(QLatin1Char('"'));
      out.append({shown.trimmed(), piece.mid(open + 1, close - open - 1).trimmed()});
    } else if (!piece.isEmpty()) {
      out.append({QString(), piece});
    }
  }
  return out;
}

// The addresses the address fields of a stored header block name: the From field's first mailbox,
// and every mailbox of From, Sender, To, Cc, Bcc and Reply-To by its display name (lower case).
struct HeaderAddresses {
  QString from;
  QMap<QString, QString> byName;
};

HeaderAddresses AddressesOfHeaders(const QMap<QString, QString>& headers) {
  HeaderAddresses out;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    const QString name = it.key().toLower();
    if (name != QLatin1String("from") && name != QLatin1String("sender") && name != QLatin1String("to") &&
        name != QLatin1String("cc") && name != QLatin1String("bcc") && name != QLatin1String("reply-to"))
      continue;
    for (const auto& [shownName, rawAddress] : MailboxesOfField(it.value())) {
      const QString address = InternetAddress(rawAddress);
      if (address.isEmpty()) continue;
      if (name == QLatin1String("from") && out.from.isEmpty()) out.from = address;
      const QString shown = shownName.toLower();
      if (!shown.isEmpty() && !out.byName.contains(shown)) out.byName.insert(shown, address);
    }
  }
  return out;
}

// Fills the SMTP addresses that the properties left out from the message's stored header block: the
// sender's from the From field, a recipient's from the mailbox of the same display name.
void ResolveFromHeaders(ST_OST_FILE& record, const QMap<QString, QString>& headers) {
  const bool senderNeeds = record.senderSmtpAddress.isEmpty() && !record.senderAddress.contains(QLatin1Char('@'));
  bool recipientsNeed = false;
  for (const RecipientEntry& r : record.recipients)
    recipientsNeed = recipientsNeed || (r.smtpAddress.isEmpty() && !r.emailAddress.contains(QLatin1Char('@')));
  if (!senderNeeds && !recipientsNeed) return;
  const HeaderAddresses found = AddressesOfHeaders(headers);
  if (senderNeeds) {
    const QString byName = found.byName.value(record.senderName.trimmed().toLower());
    record.senderSmtpAddress = !byName.isEmpty() ? byName : found.from;
  }
  for (RecipientEntry& r : record.recipients)
    if (r.smtpAddress.isEmpty() && !r.emailAddress.contains(QLatin1Char('@')))
      r.smtpAddress = found.byName.value(r.displayName.trimmed().toLower());
}

// What a row of the message list keeps: the texts it shows and searches, its date, class and
// counts; the rest is read again with the whole item when the row is chosen.
void KeepRowFieldsOnly(ST_OST_FILE& record) {
  ST_OST_FILE row;
  row.from = std::move(record.from);
  row.to = std::move(record.to);
  row.subject = std::move(record.subject);
  row.dateText = std::move(record.dateText);
  row.number = std::move(record.number);
  row.attachmentCount = std::move(record.attachmentCount);
  row.messageClass = std::move(record.messageClass);
  row.deliveryTime = record.deliveryTime;
  row.submitTime = record.submitTime;
  row.importance = record.importance;
  row.senderName = std::move(record.senderName);
  row.senderAddress = std::move(record.senderAddress);
  row.sourceIndex = record.sourceIndex;
  row.from.squeeze();
  row.to.squeeze();
  row.subject.squeeze();
  record = std::move(row);
}

QString JoinRecipients(const QStringList& entries) {
  QString text;
  for (const QString& entry : entries)
    if (!entry.isEmpty()) text += entry + QLatin1Char(',');
  const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
  if (comma >= 0) text.truncate(comma);
  return text;
}

}  // namespace

QString EngineApi::nextReadingFolder() {
  std::lock_guard state(stateMutex_);
  // The work folder disappears when a release of earlier contents deleted it.
  if (workFolder_.isEmpty() || !QFileInfo::exists(workFolder_)) workFolder_ = makeWorkFolderLocked();
  if (workFolder_.isEmpty()) return {};
  for (;;) {
    const QString folder = JoinPath(workFolder_, QStringLiteral("reading-%1").arg(++readings_));
    if (QFileInfo::exists(folder)) continue;
    if (!MakePrivatePath(folder)) return {};
    return folder + QLatin1Char('/');
  }
}

bool EngineApi::ReadFolderMessages(FolderContents* contents, FolderHandle folder, ReadScope scope, ItemKinds kinds) {
  if (contents == nullptr || folder == nullptr) return false;
  const Operation operation(*this, folder);
  if (!usable() || !knownFolder(folder)) return false;
  contents->tempFolder = nextReadingFolder();

  bool listFailed = false;
  const QList<ItemHandle> messages = listMessagesLocked(folder, &listFailed, &contents->readProblems);
  ScopedItems release(fn_);
  release.add(messages);
  int number = 0;
  for (ItemHandle message : messages) {
    if (stopRequested_.load()) return false;
    if (message == nullptr || !takesItem(message, kinds)) continue;
    ++number;
    ReadMessage(message, number, contents, scope);
  }
  // Messages the engine could not list are lost to this reading: it did not get to its end.
  return !listFailed;
}

bool EngineApi::ReadFolderInParts(FolderHandle folder, ReadScope scope, ItemKinds kinds, const PartLimits& limits,
                                  const PartSink& sink, QStringList* problems, const std::function<bool(int)>& wanted) {
  if (folder == nullptr || !sink) return false;
  const Operation operation(*this, folder);
  if (!usable() || !knownFolder(folder)) return false;
  const QString readingFolder = nextReadingFolder();

  // Each message's handle is opened when its turn comes and freed once it is read, so that what the
  // engine keeps for an open item never piles up over a large folder.
  bool listFailed = false;
  QStringList listProblems;
  const auto passProblems = qScopeGuard([&] {
    if (problems != nullptr) *problems << listProblems;
  });
  const int count = countMessagesLocked(folder, &listFailed, &listProblems);
  auto newPart = [&] {
    auto part = std::make_unique<FolderContents>();
    part->tempFolder = readingFolder;
    part->deleteOnRelease = false;
    return part;
  };
  std::unique_ptr<FolderContents> part = newPart();
  qint64 heldBytes = 0;
  int number = 0;
  for (int i = 0; i < count; ++i) {
    if (stopRequested_.load()) return false;
    if (wanted && !wanted(i)) continue;
    const ItemHandle message = openMessageLocked(folder, i, count, &listFailed, &listProblems);
    if (message == nullptr) continue;
    ScopedItems release(fn_);
    release.add(ToEngine(message));
    if (!takesItem(message, kinds)) continue;
    ReadMessage(message, ++number, part.get(), scope);
    if (!part->records.isEmpty()) part->records.back()->sourceIndex = i;
    if (!part->records.isEmpty())
      for (const auto& held : part->records.back()->attachmentHeld)
        if (held) heldBytes += held->bytes.size();
    if (part->records.size() >= limits.records || heldBytes >= limits.heldBytes) {
      if (!sink(*part)) return false;
      part = newPart();
      heldBytes = 0;
    }
  }
  if (!part->records.isEmpty() && !sink(*part)) return false;
  return !listFailed;
}

void EngineApi::ReadMessage(MessageHandle message, int number, FolderContents* contents, ReadScope scope) {
  if (message == nullptr || contents == nullptr) return;
  const Operation operation(*this, message);
  if (!usable()) return;
  auto record = std::make_shared<ST_OST_FILE>();
  record->number = QString::number(number);
  const QString messageFolder = JoinPath(contents->tempFolder, record->number);
  readMessageInto(message, *record, messageFolder, 0, scope);
  contents->records.append(record);
}

void EngineApi::readMessageInto(ItemHandle message, ST_OST_FILE& record, const QString& messageFolder, int depth,
                                ReadScope scope) {
  const bool whole = scope == ReadScope::Whole;
  if (whole) {
    record.hasPropertySets = true;
    record.properties = ReadPropertySet(message, 0);
  }

  // Times
  record.deliveryTime = LocalDateTimeFromFileTime(ReadFileTime(message, EntryType(tags::PR_MESSAGE_DELIVERY_TIME)));
  record.dateText = FormatMessageTime(record.deliveryTime);
  record.submitTime = LocalDateTimeFromFileTime(ReadFileTime(message, EntryType(tags::PR_CLIENT_SUBMIT_TIME)));

  // Representing sender
  const QString representingName = ReadString(message, 0, EntryType(tags::PR_SENT_REPRESENTING_NAME));
  const QString representingAddress = ReadString(message, 0, EntryType(tags::PR_SENT_REPRESENTING_EMAIL_ADDRESS));
  if (representingAddress.contains(QLatin1Char('@')) && !representingName.isEmpty())
    record.from = representingName + QStringLiteral(" <") + representingAddress + QLatin1Char('>');
  record.senderName = representingName;
  record.senderAddress = representingAddress;
  record.senderAddressType = ReadString(message, 0, EntryType(tags::PR_SENT_REPRESENTING_ADDRTYPE));
  // The sender who sent it stands in when the mailbox keeps no represented sender; its SMTP address
  // serves the represented sender only when both are the same person.
  const QString senderName = ReadString(message, 0, EntryType(tags::PR_SENDER_NAME));
  const QString senderAddress = ReadString(message, 0, EntryType(tags::PR_SENDER_EMAIL_ADDRESS));
  const bool representedKnown = !representingName.isEmpty() || !representingAddress.isEmpty();
  if (!representedKnown) {
    record.senderName = senderName;
    record.senderAddress = senderAddress;
    record.senderAddressType = ReadString(message, 0, EntryType(tags::PR_SENDER_ADDRTYPE));
  }
  const bool samePerson = !representedKnown || (!senderName.isEmpty() && senderName.compare(representingName, Qt::CaseInsensitive) == 0) ||
                          (!senderAddress.isEmpty() && senderAddress.compare(representingAddress, Qt::CaseInsensitive) == 0);
  record.senderSmtpAddress = InternetAddress(ReadString(message, 0, EntryType(tags::PR_SENT_REPRESENTING_SMTP_ADDRESS)));
  if (record.senderSmtpAddress.isEmpty() && samePerson)
    record.senderSmtpAddress = InternetAddress(ReadString(message, 0, EntryType(tags::PR_SENDER_SMTP_ADDRESS)));

  // Recipients
  // (one pass over the recipient rows serves the three texts and the structured list)
  const QList<std::pair<RecipientEntry, QString>> rows =
      readRecipientRows(message, whole ? &record.recipientProperties : nullptr);
  record.to = JoinRecipients(ListedRecipients(rows, 1));
  record.cc = JoinRecipients(ListedRecipients(rows, 2));
  record.bcc = JoinRecipients(ListedRecipients(rows, 3));
  for (const auto& row : rows) record.recipients.append(row.first);

  // Display fallbacks
  if (record.to.isEmpty()) record.to = ReadString(message, 0, EntryType(tags::PR_DISPLAY_TO));
  if (record.cc.isEmpty()) record.cc = ReadString(message, 0, EntryType(tags::PR_DISPLAY_CC));
  if (record.bcc.isEmpty()) record.bcc = ReadString(message, 0, EntryType(tags::PR_DISPLAY_BCC));

  record.messageClass = ReadString(message, 0, EntryType(tags::PR_MESSAGE_CLASS));

  // Body: the plain text wins over the HTML (a row of the list has none)
  const bool row = scope == ReadScope::Row || scope == ReadScope::Rules;
  record.internetCodePage = ReadInt32(message, 0, EntryType(tags::PR_INTERNET_CPID));
  qint64 plainDelivered = 0, htmlDelivered = 0;
  const QString plain = row ? QString() : readBodyLocked(message, BodyKind::PlainText, record.internetCodePage, &plainDelivered);
  const QString html = row ? QString() : readBodyLocked(message, BodyKind::Html, record.internetCodePage, &htmlDelivered);
  if (!plain.isEmpty()) {
    record.body = plain;
    record.bodyIsHtml = 0;
  } else if (!html.isEmpty()) {
    record.body = html;
  }
  record.htmlBody = html;
  if (!row) record.rtfCompressed = ReadBinary(message, 0, EntryType(tags::PR_RTF_COMPRESSED));

  record.subject = StripSubjectPrefix(ReadString(message, 0, EntryType(tags::PR_SUBJECT)));

  switch (ReadInt32(message, 0, EntryType(tags::PR_PRIORITY))) {
    case -1: record.importance = 1; break;
    case 1: record.importance = 2; break;
    default: record.importance = 0; break;
  }
  // The importance the sender set wins over the delivery priority.
  if (HasEntry(message, EntryType(tags::PR_IMPORTANCE))) {
    switch (ReadInt32(message, 0, EntryType(tags::PR_IMPORTANCE))) {
      case 0: record.importance = 1; break;
      case 2: record.importance = 2; break;
      default: record.importance = 0; break;
    }
  }
  record.sensitivity = ReadInt32(message, 0, EntryType(tags::PR_SENSITIVITY));
  if (HasEntry(message, EntryType(tags::PR_MESSAGE_FLAGS))) record.messageFlags = ReadInt32(message, 0, EntryType(tags::PR_MESSAGE_FLAGS));
  record.flagStatus = ReadInt32(message, 0, EntryType(tags::PR_FLAG_STATUS));
  record.inReplyTo = ReadString(message, 0, EntryType(tags::PR_IN_REPLY_TO_ID));
  record.references = ReadString(message, 0, EntryType(tags::PR_INTERNET_REFERENCES));
  record.replyToNames = ReadString(message, 0, EntryType(tags::PR_REPLY_RECIPIENT_NAMES));
  record.replyToEntries = ReadBinary(message, 0, EntryType(tags::PR_REPLY_RECIPIENT_ENTRIES));

  // Header fields fill what the properties left empty
  record.transportHeaders = ReadString(message, 0, EntryType(tags::PR_TRANSPORT_MESSAGE_HEADERS));
  const QMap<QString, QString> headers = ParseHeaderBlock(record.transportHeaders);
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    const QString name = it.key().toLower();
    if (name == QLatin1String("x-rcpt-to")) {
      record.bcc = it.value();
    } else if (name == QLatin1String("from")) {
      if (record.from.isEmpty()) record.from = it.value();
    } else if (name == QLatin1String("to")) {
      if (record.to.isEmpty()) record.to = it.value();
    } else if (name == QLatin1String("cc")) {
      if (record.cc.isEmpty()) record.cc = it.value();
    } else if (name == QLatin1String("subject")) {
      if (record.subject.isEmpty()) record.subject = it.value();
    } else if (name == QLatin1String("date")) {
      if (record.dateText.isEmpty()) record.dateText = it.value();
    }
  }
  if (record.to.isEmpty()) record.to = ReadString(message, 0, EntryType(tags::PR_RECEIVED_BY_EMAIL_ADDRESS));
  if (headers.isEmpty()) record.from = representingName;
  ResolveFromHeaders(record, headers);

  record.messageId = ReadString(message, 0, EntryType(tags::PR_INTERNET_MESSAGE_ID));

  if (row) {
    // A row counts the attachments and keeps nothing it does not show.
    int attachments = 0;
    if (fn_->libpff_message_get_number_of_attachments != nullptr &&
        CallEngine(*fn_, fn_->libpff_message_get_number_of_attachments, ToEngine(message), &attachments) != 1)
      attachments = 0;
    record.attachmentCount = QString::number(qMax(0, attachments));
    // An item that was never delivered (an appointment, a contact, a task) is dated in the list by
    // its start, else by its last change.
    if (scope == ReadScope::Row && !record.deliveryTime.valid && !record.submitTime.valid && !isEmailItem(message)) {
      constexpr mapistore::PropTag kStartDate = mapistore::makeTag(0x0060, mapistore::PT_SYSTIME);  // PR_START_DATE
      std::optional<std::uint64_t> when = ReadFileTime(message, EntryType(kStartDate));
      if (!when) when = ReadFileTime(message, EntryType(tags::PR_LAST_MODIFICATION_TIME));
      if (!when) when = ReadFileTime(message, EntryType(tags::PR_CREATION_TIME));
      const DateTimeValue shown = LocalDateTimeFromFileTime(when);
      if (shown.valid) {
        record.deliveryTime = shown;
        record.dateText = FormatMessageTime(shown);
      }
    }
    KeepRowFieldsOnly(record);
    return;
  }

  // The message folder exists also when there are no attachments.
  // The message's folder is made with its first attachment file: most messages need none.
  readAttachments(message, record, messageFolder, depth, scope);

  // Nothing of the body may go missing unnoticed: what the engine delivered is held against the
  // size the mailbox stores. A body the engine delivers as an empty value although the message's
  // size leaves room for it (more than the values and attachments account for, by at least one
  // block) counts as lost too: that is how a value whose data tree the engine cannot read looks.
  const auto stored = readStoredSizes(message);
  if (!stored.isEmpty()) {
    qint64 accounted = 0;
    for (const auto& [type, size] : stored) accounted += size;
    for (qsizetype i = 0; i < record.attachmentPaths.size(); ++i)
      accounted += record.attachmentStoredSizes.value(i);
    const qint64 unaccounted = qint64(std::uint32_t(ReadInt32(message, 0, kMessageSize))) - accounted;
    auto bodyDelivered = [&](std::uint32_t entry, std::uint32_t textType, qint64 delivered) {
      if (!stored.contains(entry)) return true;
      const auto [valueType, size] = stored.value(entry);
      if (size == 0) return delivered > 0 || !stored.contains(kMessageSize) || unaccounted < kMultiBlockValue;
      if (valueType != textType) return true;  // 8-bit text: its decoded length says nothing
      // The store may hold a terminator of the plain text; the engine adds one to the HTML.
      return entry == kBody ? (delivered == size || delivered == size - 2) : (delivered == size || delivered == size + 1);
    };
    record.bodyComplete = bodyDelivered(kBody, kTypeUnicode, plainDelivered) &&
                          bodyDelivered(kHtml, kTypeBinary, htmlDelivered);
  }
}

QMap<std::uint32_t, std::pair<std::uint32_t, qint64>> EngineApi::readStoredSizes(ItemHandle item) {
  QMap<std::uint32_t, std::pair<std::uint32_t, qint64>> sizes;
  if (!usable() || item == nullptr || fn_->libpff_item_get_record_set_by_index == nullptr ||
      fn_->libpff_record_set_get_number_of_entries == nullptr || fn_->libpff_record_set_get_entry_by_index == nullptr ||
      fn_->libpff_record_entry_get_entry_type == nullptr || fn_->libpff_record_entry_get_value_type == nullptr ||
      fn_->libpff_record_entry_get_data_size == nullptr)
    return sizes;
  libpff_record_set_t* set = nullptr;
  if (CallEngine(*fn_, fn_->libpff_item_get_record_set_by_index, ToEngine(item), 0, &set) != 1 || set == nullptr)
    return sizes;
  int count = 0;
  if (CallEngine(*fn_, fn_->libpff_record_set_get_number_of_entries, set, &count) == 1) {
    for (int i = 0; i < count; ++i) {
      libpff_record_entry_t* entry = nullptr;
      if (CallEngine(*fn_, fn_->libpff_record_set_get_entry_by_index, set, i, &entry) != 1 || entry == nullptr) continue;
      std::uint32_t type = 0, valueType = 0;
      size_t size = 0;
      if (CallEngine(*fn_, fn_->libpff_record_entry_get_entry_type, entry, &type) == 1 &&
          CallEngine(*fn_, fn_->libpff_record_entry_get_value_type, entry, &valueType) == 1 &&
          CallEngine(*fn_, fn_->libpff_record_entry_get_data_size, entry, &size) == 1)
        sizes.insert(type, {valueType, qint64(size)});
      if (fn_->libpff_record_entry_free != nullptr) CallEngine(*fn_, fn_->libpff_record_entry_free, &entry);
    }
  }
  if (fn_->libpff_record_set_free != nullptr) CallEngine(*fn_, fn_->libpff_record_set_free, &set);
  return sizes;
}

void EngineApi::readAttachments(ItemHandle message, ST_OST_FILE& record, const QString& messageFolder, int depth,
                                ReadScope scope) {
  const QList<ItemHandle> attachments = ListAttachments(message);
  ScopedItems release(fn_);
  release.add(attachments);
  UniqueNames names;
  int count = 0;
  bool folderMade = false;
  for (ItemHandle attachment : attachments) {
    if (attachment == nullptr) continue;
    QString name = ReadString(attachment, 0, EntryType(tags::PR_DISPLAY_NAME));
    if (name.isEmpty()) name = ReadString(attachment, 0, EntryType(tags::PR_ATTACH_LONG_FILENAME));
    if (name.isEmpty()) name = ReadString(attachment, 0, EntryType(tags::PR_ATTACH_FILENAME));
    const QString mime = ReadString(attachment, 0, EntryType(tags::PR_ATTACH_MIME_TAG));
    const QString contentId = ReadString(attachment, 0, EntryType(tags::PR_ATTACH_CONTENT_ID));

    int type = 0;
    if (fn_->libpff_attachment_get_type != nullptr)
      CallEngine(*fn_, fn_->libpff_attachment_get_type, ToEngine(attachment), &type);

    QString path;
    std::shared_ptr<const HeldAttachment> held;
    bool complete = false;
    std::shared_ptr<ST_OST_FILE> embedded;
    QString unread;
    // The attachment size (0x0E20) counts the bytes of all its values, the data included.
    const auto stored = readStoredSizes(attachment);
    const qint64 attachSize = stored.contains(kAttachSize) ? qint64(std::uint32_t(ReadInt32(attachment, 0, kAttachSize))) : 0;
    if (type == LIBPFF_ATTACHMENT_TYPE_ITEM && depth >= kMaxEmbeddingDepth) {
      unread = QStringLiteral("it lies more than %1 embedded messages deep, the most this program reads")
                   .arg(kMaxEmbeddingDepth);
    } else if (type == LIBPFF_ATTACHMENT_TYPE_ITEM) {
      // An embedded message has no data bytes: it is read like a message, its own attachment
      // files in a folder of its own beside this message's attachment files.
      libpff_item_t* item = nullptr;
      if (fn_->libpff_attachment_get_item != nullptr &&
          CallEngine(*fn_, fn_->libpff_attachment_get_item, ToEngine(attachment), &item) == 1 && item != nullptr) {
        ScopedItems releaseItem(fn_);
        releaseItem.add(item);
        embedded = std::make_shared<ST_OST_FILE>();
        embedded->number = record.number + QLatin1Char('.') + QString::number(count + 1);
        const QString folderName = names.claim(SanitizeFileName(name, QStringLiteral("message")) + QStringLiteral(".embedded"));
        readMessageInto(FromEngine(item), *embedded, JoinPath(messageFolder, folderName), depth + 1, scope);
        complete = true;
      }
    } else {
      // A conversion holds small attachments in memory: no file to write, read back and delete.
      const qint64 limit = heldAttachmentLimit_.load();
      size64_t dataSize = 0;
      if (limit > 0 && fn_->libpff_attachment_get_data_size != nullptr)
        CallEngine(*fn_, fn_->libpff_attachment_get_data_size, ToEngine(attachment), &dataSize);
      qint64 got = 0;
      const QString fileName = names.claim(SanitizeFileName(name));
      if (limit > 0 && dataSize <= size64_t(limit)) {
        auto data = std::make_shared<HeldAttachment>();
        data->fileName = fileName;
        complete = ReadAttachmentData(attachment, data->bytes);
        got = data->bytes.size();
        held = std::move(data);
      } else {
        path = JoinPath(messageFolder, fileName);
        if (!path.isEmpty() && !folderMade) folderMade = MakePrivatePath(messageFolder);
        complete = !path.isEmpty() && SaveAttachmentData(attachment, path);
        if (complete) got = QFileInfo(path).size();
      }
      // The data is the attachment size less its other values; data of another size lacks bytes.
      if (complete && stored.contains(kAttachSize) && stored.value(kAttachDataBinary).first == kTypeBinary) {
        qint64 others = 0;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
          if (it.key() != kAttachDataBinary) others += it.value().second;
        if (attachSize - others >= 0 && got != attachSize - others) complete = false;
      }
    }
    ++count;
    PropertySet bag;
    if (scope == ReadScope::Whole) {
      bag = ReadPropertySet(attachment, 0);
      bag.remove(EntryType(tags::PR_ATTACH_DATA_BIN));  // the file, or the embedded message read above
    }
    record.addAttachment(
        {path, mime, contentId, name, complete, embedded, attachSize, std::move(bag), unread, std::move(held)});
  }
  record.attachmentCount = QString::number(count);
}

QMap<QString, QString> EngineApi::ParseTransportHeaders(MessageHandle message) {
  return ParseHeaderBlock(ReadString(message, 0, EntryType(tags::PR_TRANSPORT_MESSAGE_HEADERS)));
}

QMap<QString, QString> EngineApi::ParseHeaderBlock(const QString& trimmedBlock) {
  QMap<QString, QString> fields;
  if (trimmedBlock.isEmpty()) return fields;
  const QString block = trimmedBlock + QStringLiteral("\r\n");
  // Lines: every line after the first starts with the LF of the line break before it.
  QStringList lines;
  qsizetype pos = 0;
  for (;;) {
    const qsizetype crlf = block.indexOf(QStringLiteral("\r\n"), pos);
    if (crlf < 0) break;
    const QString line = block.mid(pos, crlf - pos);
    if (!line.isEmpty()) lines.append(line);
    pos = crlf + 1;
  }
  const QString rest = block.mid(pos);
  if (!rest.isEmpty()) lines.append(rest);

  auto store = [&fields](const QString& field) {
    const qsizetype colon = field.indexOf(QLatin1Char(':'));
    if (colon < 0) return;
    fields.insert(TrimWhiteSpace(field.left(colon)), TrimWhiteSpace(field.mid(colon + 1)));
  };
  QString current = lines.value(0);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString& line = lines.at(i);
    const bool folded = line.size() > 1 && line.at(0) == QLatin1Char('\n') &&
                        (line.at(1) == QLatin1Char(' ') || line.at(1) == QLatin1Char('\t'));
    if (folded) {
      current += line;
    } else {
      store(current);
      current = line;
    }
  }
  // The last current is the lone LF of the added line break.
  return fields;
}

QList<std::pair<RecipientEntry, QString>> EngineApi::readRecipientRows(ItemHandle message, QList<PropertySet>* columns) {
  QList<std::pair<RecipientEntry, QString>> rows;
  if (!usable() || message == nullptr || fn_->libpff_message_get_recipients == nullptr) return rows;
  libpff_item_t* recipients = nullptr;
  if (CallEngine(*fn_, fn_->libpff_message_get_recipients, ToEngine(message), &recipients) != 1 || recipients == nullptr)
    return rows;
  ScopedItems release(fn_);
  release.add(recipients);
  ItemHandle set = FromEngine(recipients);
  for (uint32_t i = 0;; ++i) {
    uint32_t sets = 0;
    if (fn_->libpff_item_get_number_of_sets != nullptr)
      CallEngine(*fn_, fn_->libpff_item_get_number_of_sets, recipients, &sets);
    if (i >= sets) break;
    const int index = static_cast<int>(i);
    RecipientEntry entry;
    entry.type = ReadInt32(set, index, EntryType(tags::PR_RECIPIENT_TYPE));
    const QString recipientDisplayName = ReadString(set, index, EntryType(tags::PR_RECIPIENT_DISPLAY_NAME));
    entry.displayName = recipientDisplayName.isEmpty() ? ReadString(set, index, EntryType(tags::PR_DISPLAY_NAME)) : recipientDisplayName;
    entry.emailAddress = ReadString(set, index, EntryType(tags::PR_EMAIL_ADDRESS));
    entry.addressType = ReadString(set, index, EntryType(tags::PR_ADDRTYPE));
    entry.smtpAddress = InternetAddress(ReadString(set, index, EntryType(tags::PR_SMTP_ADDRESS)));
    if (entry.smtpAddress.isEmpty())
      entry.smtpAddress = InternetAddress(ReadString(set, index, EntryType(kRecipientSipUri)));
    rows.append({entry, recipientDisplayName});
    if (columns != nullptr) columns->append(ReadPropertySet(set, index));
  }
  return rows;
}

namespace {

// "Name <address>" for the rows of `type` with a recipient display name and an address with "@".
QStringList ListedRecipients(const QList<std::pair<RecipientEntry, QString>>& rows, int type) {
  QStringList entries;
  for (const auto& [entry, recipientDisplayName] : rows) {
    if (entry.type != type) continue;
    if (!recipientDisplayName.isEmpty() && entry.emailAddress.contains(QLatin1Char('@')))
      entries.append(recipientDisplayName + QStringLiteral(" <") + entry.emailAddress + QLatin1Char('>'));
  }
  return entries;
}

}  // namespace

QStringList EngineApi::ReadRecipients(MessageHandle message, int type) {
  const Operation operation(*this, message);
  return ListedRecipients(readRecipientRows(message), type);
}

QList<RecipientEntry> EngineApi::ReadRecipientEntries(MessageHandle message) {
  const Operation operation(*this, message);
  QList<RecipientEntry> entries;
  for (const auto& row : readRecipientRows(message)) entries.append(row.first);
  return entries;
}

QString EngineApi::ReadBody(MessageHandle message, BodyKind kind) {
  const Operation operation(*this, message);
  if (!usable() || message == nullptr) return {};
  const int codePage = kind == BodyKind::Html ? ReadInt32(message, 0, EntryType(tags::PR_INTERNET_CPID)) : 0;
  return readBodyLocked(message, kind, codePage);
}

QString EngineApi::readBodyLocked(ItemHandle message, BodyKind kind, int internetCodePage, qint64* delivered) {
  if (delivered) *delivered = 0;
  if (!usable() || message == nullptr) return {};
  const bool html = kind == BodyKind::Html;
  auto sizeCall = html ? fn_->libpff_message_get_html_body_size : fn_->libpff_message_get_plain_text_body_size;
  auto bodyCall = html ? fn_->libpff_message_get_html_body : fn_->libpff_message_get_plain_text_body;
  if (sizeCall == nullptr || bodyCall == nullptr) return {};
  size_t size = 0;
  CallEngine(*fn_, sizeCall, ToEngine(message), &size);
  if (size == 0) return {};
  std::vector<uint8_t> buffer(size, 0);
  if (CallEngine(*fn_, bodyCall, ToEngine(message), buffer.data(), size) != 1) return {};
  const auto* bytes = reinterpret_cast<const char*>(buffer.data());
  QString text;
  if (html) {
    text = DecodeHtmlBody(QByteArray(bytes, static_cast<qsizetype>(size)), internetCodePage);
    if (delivered) *delivered = qint64(size);
  } else {
    // UTF-8 from the engine; the terminating zero may be missing
    text = QString::fromUtf8(bytes, static_cast<qsizetype>(strnlen(bytes, size)));
    if (delivered) *delivered = 2 * qint64(text.size());
  }
  return TrimWhiteSpace(text);
}

PropertySet EngineApi::ReadPropertySet(ItemHandle item, int setIndex) {
  const Operation operation(*this, item);
  PropertySet bag;
  if (!usable() || item == nullptr) return bag;
  const EngineFunctions& fn = *fn_;
  if (fn.libpff_item_get_record_set_by_index == nullptr || fn.libpff_record_set_get_number_of_entries == nullptr ||
      fn.libpff_record_set_get_entry_by_index == nullptr || fn.libpff_record_entry_get_entry_type == nullptr ||
      fn.libpff_record_entry_get_value_type == nullptr || fn.libpff_record_entry_get_data_size == nullptr ||
      fn.libpff_record_entry_get_data == nullptr)
    return bag;
  libpff_record_set_t* set = nullptr;
  if (CallEngine(fn, fn.libpff_item_get_record_set_by_index, ToEngine(item), setIndex, &set) != 1 || set == nullptr)
    return bag;
  int count = 0;
  CallEngine(fn, fn.libpff_record_set_get_number_of_entries, set, &count);
  for (int i = 0; i < count; ++i) {
    libpff_record_entry_t* entry = nullptr;
    if (CallEngine(fn, fn.libpff_record_set_get_entry_by_index, set, i, &entry) != 1 || entry == nullptr) continue;
    std::uint32_t entryType = 0;
    std::uint32_t valueType = 0;
    size_t size = 0;
    bool ok = CallEngine(fn, fn.libpff_record_entry_get_entry_type, entry, &entryType) == 1 &&
              CallEngine(fn, fn.libpff_record_entry_get_value_type, entry, &valueType) == 1 &&
              CallEngine(fn, fn.libpff_record_entry_get_data_size, entry, &size) == 1;
    PropertyEntry property;
    property.id = static_cast<std::uint16_t>(entryType);
    property.type = static_cast<std::uint16_t>(valueType);
    if (ok && size > 0) {
      property.value.resize(static_cast<qsizetype>(size));
      ok = CallEngine(fn, fn.libpff_record_entry_get_data, entry, reinterpret_cast<uint8_t*>(property.value.data()),
                      size) == 1;
    }
    if (ok && entryType >= 0x8000) {
      // A named property: its key from the mailbox's name-to-id map, else it is left out.
      libpff_name_to_id_map_entry_t* named = nullptr;
      ok = fn.libpff_record_entry_get_name_to_id_map_entry != nullptr &&
           CallEngine(fn, fn.libpff_record_entry_get_name_to_id_map_entry, entry, &named) == 1 && named != nullptr;
      NamedPropertyKey key;
      if (ok) {
        key.guid.resize(16);
        uint8_t kind = 0;
        ok = fn.libpff_name_to_id_map_entry_get_guid != nullptr && fn.libpff_name_to_id_map_entry_get_type != nullptr &&
             CallEngine(fn, fn.libpff_name_to_id_map_entry_get_guid, named,
                        reinterpret_cast<uint8_t*>(key.guid.data()), size_t{16}) == 1 &&
             CallEngine(fn, fn.libpff_name_to_id_map_entry_get_type, named, &kind) == 1;
        if (ok && kind == LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_STRING) {
          key.isString = true;
          size_t nameSize = 0;
          ok = fn.libpff_name_to_id_map_entry_get_utf8_string_size != nullptr &&
               fn.libpff_name_to_id_map_entry_get_utf8_string != nullptr &&
               CallEngine(fn, fn.libpff_name_to_id_map_entry_get_utf8_string_size, named, &nameSize) == 1;
          if (ok && nameSize > 0) {
            std::vector<uint8_t> name(nameSize, 0);
            ok = CallEngine(fn, fn.libpff_name_to_id_map_entry_get_utf8_string, named, name.data(), nameSize) == 1;
            const auto* text = reinterpret_cast<const char*>(name.data());
            key.name = QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, nameSize)));
          }
        } else if (ok) {
          ok = fn.libpff_name_to_id_map_entry_get_number != nullptr &&
               CallEngine(fn, fn.libpff_name_to_id_map_entry_get_number, named, &key.id) == 1;
        }
      }
      if (ok) {
        property.id = 0;
        property.named = std::move(key);
      }
    }
    if (fn.libpff_record_entry_free != nullptr) CallEngine(fn, fn.libpff_record_entry_free, &entry);
    if (ok) bag.entries.append(std::move(property));
  }
  if (fn.libpff_record_set_free != nullptr) CallEngine(fn, fn.libpff_record_set_free, &set);
  return bag;
}

QList<AttachmentHandle> EngineApi::ListAttachments(MessageHandle message) {
  const Operation operation(*this, message);
  QList<AttachmentHandle> attachments;
  if (!usable() || message == nullptr || fn_->libpff_message_get_number_of_attachments == nullptr) return attachments;
  int count = 0;
  if (CallEngine(*fn_, fn_->libpff_message_get_number_of_attachments, ToEngine(message), &count) == -1 || count <= 0)
    return attachments;
  if (fn_->libpff_message_get_attachments == nullptr) return attachments;
  libpff_item_t* all = nullptr;
  if (CallEngine(*fn_, fn_->libpff_message_get_attachments, ToEngine(message), &all) != 1) return attachments;
  ScopedItems release(fn_);
  release.add(all);
  if (fn_->libpff_message_get_attachment == nullptr) return attachments;
  for (int i = 0; i < count; ++i) {
    libpff_item_t* attachment = nullptr;
    if (CallEngine(*fn_, fn_->libpff_message_get_attachment, ToEngine(message), i, &attachment) == 1 &&
        attachment != nullptr)
      attachments.append(FromEngine(attachment));
  }
  return attachments;
}

bool EngineApi::ReadAttachmentData(AttachmentHandle attachment, QByteArray& bytes) {
  const Operation operation(*this, attachment);
  bytes = QByteArray("");
  if (!usable() || attachment == nullptr) return false;
  size64_t size = 0;
  if (fn_->libpff_attachment_get_data_size != nullptr)
    CallEngine(*fn_, fn_->libpff_attachment_get_data_size, ToEngine(attachment), &size);
  if (size == 0) return true;
  if (size > size64_t(std::numeric_limits<qsizetype>::max() / 2) || fn_->libpff_attachment_data_seek_offset == nullptr ||
      fn_->libpff_attachment_data_read_buffer == nullptr ||
      CallEngine(*fn_, fn_->libpff_attachment_data_seek_offset, ToEngine(attachment), off64_t{0}, 0) == -1)
    return false;
  bytes.resize(qsizetype(size));
  size64_t done = 0;
  while (done < size) {
    const size_t piece = static_cast<size_t>(qMin<size64_t>(kAttachmentPiece, size - done));
    const ssize_t got = CallEngine(*fn_, fn_->libpff_attachment_data_read_buffer, ToEngine(attachment),
                                   reinterpret_cast<uint8_t*>(bytes.data()) + done, piece);
    if (got <= 0) {
      bytes.truncate(qsizetype(done));  // the bytes before the failure, without a gap
      return false;
    }
    done += static_cast<size64_t>(qMin<qint64>(got, static_cast<qint64>(piece)));
  }
  return true;
}

bool EngineApi::SaveAttachmentData(AttachmentHandle attachment, const QString& path) {
  const Operation operation(*this, attachment);
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return false;
  if (!usable() || attachment == nullptr) return false;
  size64_t size = 0;
  if (fn_->libpff_attachment_get_data_size != nullptr)
    CallEngine(*fn_, fn_->libpff_attachment_get_data_size, ToEngine(attachment), &size);
  if (size == 0) return true;
  if (fn_->libpff_attachment_data_seek_offset == nullptr || fn_->libpff_attachment_data_read_buffer == nullptr ||
      CallEngine(*fn_, fn_->libpff_attachment_data_seek_offset, ToEngine(attachment), off64_t{0}, 0) == -1)
    return false;
  std::vector<uint8_t> buffer(static_cast<size_t>(qMin<size64_t>(size, kAttachmentPiece)));
  size64_t done = 0;
  while (done < size) {
    const size_t piece = static_cast<size_t>(qMin<size64_t>(kAttachmentPiece, size - done));
    const ssize_t got =
        CallEngine(*fn_, fn_->libpff_attachment_data_read_buffer, ToEngine(attachment), buffer.data(), piece);
    if (got <= 0) return false;  // the file keeps the bytes before the failure, without a gap
    const qint64 take = qMin<qint64>(got, static_cast<qint64>(piece));
    if (out.write(reinterpret_cast<const char*>(buffer.data()), take) != take) return false;
    done += static_cast<size64_t>(take);
  }
  out.close();
  return out.error() == QFileDevice::NoError;
}

}  // namespace mailvert
