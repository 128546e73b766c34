#pragma once
// What one reading of a mailbox folder produces: one ST_OST_FILE per e-mail, held by a
// FolderContents together with the work folder its attachment files were written to.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

#include "mailbox/folder_tree.h"
#include "mailbox/property_set.h"

namespace mailvert {

// An OLE automation date (days since 1899-12-30, the fraction is the time of day) with a status.
struct DateTimeValue {
  double value = 0.0;
  bool valid = true;
};

// One recipient as the mailbox stores it.
struct RecipientEntry {
  int type = 1;  // 1 To, 2 Cc, 3 Bcc
  QString displayName;
  QString emailAddress;
  QString addressType;  // "SMTP", "EX", ...
  QString smtpAddress;  // 0x39FE, the SMTP address the mailbox keeps beside an "EX" address
};

struct ST_OST_FILE;

// An attachment's data held in memory, with the file name it would have been saved under.
struct HeldAttachment {
  QString fileName;
  QByteArray bytes;
};

// One attachment of a record: the file it was saved to (empty for an embedded message), its MIME
// type and content id, the name the mailbox gives it (unsanitised), whether the engine delivered
// all its bytes, and the embedded message when it is one.
struct AttachmentEntry {
  QString path;
  QString mimeType;
  QString contentId;
  QString name;
  bool complete = true;
  std::shared_ptr<ST_OST_FILE> embedded;
  qint64 storedSize = 0;  // the stored size (0x0E20), 0 when absent
  PropertySet properties;  // every property as stored but the data; empty unless read whole
  QString unread;  // why the attachment was not read, when that is not the mailbox's fault
  // The attachment's bytes when a conversion's reading held them in memory instead of a file
  // (`path` then empty); null otherwise.
  std::shared_ptr<const HeldAttachment> held;
};

struct ST_OST_FILE {
  QString fileFolder;
  QString storeFolder;
  QString from;
  QString to;
  QString subject;
  QString dateText;
  QString number;
  QString cc;
  QString bcc;
  QString attachmentCount;
  QList<void*> attachmentBuffers;  // one entry per attachment, always null
  QList<QString> attachmentPaths;  // empty for an embedded message (see attachmentEmbedded)
  QList<QString> attachmentMimeTypes;
  QList<QString> attachmentContentIds;
  QString body;
  unsigned char bodyIsHtml = 1;
  int importance = 0;
  QString messageClass;
  DateTimeValue deliveryTime;
  DateTimeValue submitTime;

  // Beyond the display texts: what the writers need to write real messages.
  QList<QString> attachmentNames;      // the name the mailbox gives each attachment (unsanitised)
  QList<bool> attachmentComplete;      // false when the engine failed to deliver all its bytes
  QList<qint64> attachmentStoredSizes;  // per attachment its stored size (0x0E20), 0 when absent
  bool bodyComplete = true;            // false when the body read is not the body the mailbox stores
  // Per attachment: the embedded message when the attachment is one (it has no data bytes and no
  // file; its path is empty), read like any message, its own attachment files in a folder of its
  // own under this message's folder; null for ordinary attachments. Writers write these entries as
  // embedded messages, not as files.
  QList<std::shared_ptr<ST_OST_FILE>> attachmentEmbedded;
  QList<QString> attachmentUnread;     // per attachment: why it was not read (see AttachmentEntry)
  QList<std::shared_ptr<const HeldAttachment>> attachmentHeld;  // per attachment (see AttachmentEntry)
  QList<RecipientEntry> recipients;    // structured recipient rows, in the mailbox's order
  QString senderName;                  // representing sender name (0x0042)
  QString senderAddress;               // representing sender address (0x0065)
  QString senderAddressType;           // representing sender address type (0x0064)
  QString senderSmtpAddress;           // representing sender SMTP address (0x5D02, else 0x5D01)
  int internetCodePage = 0;            // 0x3FDE, 0 when absent
  QString messageId;                   // 0x1035
  QString transportHeaders;            // 0x007D
  QString htmlBody;                    // the HTML body also when `body` holds the plain text
  QByteArray rtfCompressed;            // 0x1009, the RTF body as stored (compressed)
  QString inReplyTo;                   // 0x1042
  QString references;                  // 0x1039
  QString replyToNames;                // 0x0050
  QByteArray replyToEntries;           // 0x004F
  int sensitivity = 0;                 // 0x0036
  int messageFlags = -1;               // 0x0E07, -1 when unknown
  int flagStatus = 0;                  // 0x1090
  // The item's place among the items of its folder as the engine lists them (-1: not known). A
  // row of the message list holds only what the list shows; the whole item is read from here.
  int sourceIndex = -1;

  // The whole message as stored, read for saving and the preview (empty for a reading made for
  // the message list; see hasPropertySets): every property of the message, every column of every
  // recipient row (in the order of `recipients`), every property of every attachment (in the order
  // of the attachment lists above) except its data (0x3701), which is the attachment's file or its
  // embedded message.
  bool hasPropertySets = false;
  PropertySet properties;
  QList<PropertySet> recipientProperties;
  QList<PropertySet> attachmentProperties;

  // The attachments one entry each, in order. The lists above are the record's shape; code reads
  // and appends attachments through these two, which keep the lists in step.
  QList<AttachmentEntry> attachments() const;
  void addAttachment(AttachmentEntry entry);
};

// One row of the message list: what its columns show and sort by, and where its item is in the
// folder, nothing more (a hundred thousand rows stay a few tens of megabytes). The item itself is
// read whole when its row is chosen (EngineApi::ReadWholeItem).
struct MessageRow {
  // The kind of item, for the row's icon.
  enum class Kind : quint8 { Mail, Calendar, Contact, Task, Note, Journal };

  QString from;
  QString to;
  QString subject;
  DateTimeValue deliveryTime;  // the date column sorts by it
  int number = 0;              // its key ("1", "2", ... in the Eml Path column); 0: no key
  int sourceIndex = -1;        // the item's place among the items of its folder; -1: not known
  int attachments = 0;         // the attachment count; -1 when the record's count was no number
  Kind kind = Kind::Mail;

  // The date column's text (the record's dateText).
  QString dateText() const { return ownDateText_ ? dateText_ : formattedDate(); }
  // The text of the key column: the number, empty when there is none.
  QString key() const { return number > 0 ? QString::number(number) : QString(); }
  static Kind kindOf(const QString& messageClass);
  // What the list shows of `record`.
  static MessageRow fromRecord(const ST_OST_FILE& record);
  void setDateText(const QString& text);

 private:
  QString formattedDate() const;
  // Kept only when it is not the delivery time's own text (a date taken from the header block).
  QString dateText_;
  bool ownDateText_ = false;
};

class EngineApi;

// What a save collected of one folder when the folder is read again, in parts, as it is converted
// (so that it is never held whole): the folder and which of its items passed the rules.
struct CollectedItems {
  FolderHandle folder = nullptr;
  std::vector<bool> passed;  // by the item's index among the items of the folder
  qint64 count = 0;          // the items that passed
};

class FolderContents {
 public:
  FolderContents() = default;
  ~FolderContents();  // deletes tempFolder from disk when deleteOnRelease is set
  FolderContents(const FolderContents&) = delete;
  FolderContents& operator=(const FolderContents&) = delete;

  QString selectedKey;
  // The folder the records' attachment files were written to: for a folder reading, the folder of
  // that reading under the EngineApi's work folder (each reading has its own).
  QString tempFolder;
  QList<std::shared_ptr<ST_OST_FILE>> records;
  // The rows of a reading for the message list (EngineApi::ReadFolderRows), which holds no records;
  // for contents that hold records, the list makes a row of each.
  QList<MessageRow> rows;
  QList<QString> collectedFolders;
  // The place below the mailbox root of each collected folder, in the order of collectedFolders
  // (a path of the folder's name alone when its place is not known).
  QList<FolderPath> collectedPaths;
  // For a save collected without its records (the desktop program's): per collected folder, in
  // the order of collectedFolders, what passed; read again from `source` when converted.
  QList<CollectedItems> collectedItems;
  // The messages queued: the records held and the items collected to be read again.
  qint64 queuedCount() const {
    qint64 n = records.size();
    for (const CollectedItems& items : collectedItems) n += items.count;
    return n;
  }
  bool deleteOnRelease = true;
  // What a reading could not read, each with the engine's reason; for the export queue, one line
  // per folder that was not read completely. Logged by the run, never dropped in silence.
  QStringList readProblems;
  // Where the records were read from, when they are rows of the message list that stand for items
  // read whole on demand (EngineApi::ReadWholeItem), or the items a save collected; not owned.
  std::weak_ptr<EngineApi> source;
  FolderHandle sourceFolder = nullptr;
  // While the rows of a folder are still coming in: the number of items the folder holds; -1 once
  // the reading has ended.
  int rowsExpected = -1;
};

// A process-wide slot holding one FolderContents (CurrentContents, ExportQueue).
class ContentsSlot {
 public:
  std::shared_ptr<FolderContents> get() const {
    std::lock_guard lock(mutex_);
    return contents_;
  }
  void set(std::shared_ptr<FolderContents> contents) {
    std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
  }
  void clear() { set(nullptr); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<FolderContents> contents_;
};

ContentsSlot& CurrentContents();

}  // namespace mailvert
