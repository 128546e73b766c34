#pragma once
// Writes queued records as one file per message: "<root>/<folder directory>/<n>.eml" or ".msg",
// n counting the messages of each folder from 1. The folder directory is the record's fileFolder, a
// path below the root ("Inbox/Projects") whose every part is made safe (DirectoryTree), so no
// file ever lands outside the root.
#include <QHash>
#include <QString>

#include "export/export_result.h"
#include "export/output_names.h"
#include "export/pst_session.h"
#include "export/writer_lanes.h"
#include "mailbox/records.h"
#include "mapistore/durable.h"

namespace mailvert {

enum class FileFormat { Eml, Msg };

// Writes one message (an attached message, say) as an MSG file at `path`, replacing the file.
// Returns an empty text, or why nothing was written (no half-written file is left).
QString WriteMessageFile(ST_OST_FILE& record, const QString& path);

// The export in pieces: Add as often as needed (the records of one folder after the other), then
// Finish once, so that a caller that collects folder by folder never has to hold a whole mailbox at
// once. Numbering goes on per directory across the pieces.
class FileExport {
 public:
  // With `allItems` an export writes items of every class (an EML export: contacts as .vcf,
  // appointments, meeting messages and tasks as .ics, other items as .msg, numbered with the mail
  // of their folder); otherwise only class IPM.Note is written, and other items are logged as not
  // written.
  FileExport(PstSession& session, QString exportRoot, FileFormat format, bool allItems = true);
  // Makes the directory of a queued folder (`directory` below the root, as fileFolder), with every
  // level above it, also when none of its messages is written. A failure is logged.
  void AddFolder(const QString& directory);
  // Writes `records`; false once the run has ended (stopped, or a failure that ends it).
  bool Add(const QList<std::shared_ptr<ST_OST_FILE>>& records);
  // Counts queued messages that never reached the writer (the run ended before them).
  void AddUnreached(int64_t count) { result_.queued += count; }
  // Reports a failure that ended the run, logs the summary and returns what was done.
  ExportResult Finish();
  bool ended() const { return result_.stopped || result_.aborted; }

 private:
  // Brings the files written since the last call to the disk; the failure's text, or empty.
  QString flushWritten();
  // True when the message's file is made in memory before it is written (its attachments are held
  // in memory and it is not large), so that making it can go on beside the others.
  static bool MadeInMemory(const ST_OST_FILE& record);
  // Add for records of one folder.
  bool AddFolderRun(const QList<std::shared_ptr<ST_OST_FILE>>& records);

  PstSession& s_;
  QString root_;
  FileFormat format_;
  bool allItems_ = true;
  ExportResult result_;
  DirectoryTree directories_;
  QHash<QString, int64_t> counterOf_;
  bool haveFolder_ = false;
  QString currentFolder_, currentDir_;
  QString unwrittenMsg_;  // the path an EML's item stands on (never written)
  // Files are flushed to the disk a folder at a time, not one by one: a flush per small file
  // doubled the time of a run.
  mapistore::SyncBatch syncBatch_;
  // The messages' files are made a few at a time side by side; log and numbering keep the queue's order.
  WriterLanes lanes_;
};

}  // namespace mailvert
