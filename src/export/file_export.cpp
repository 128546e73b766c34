#include "export/file_export.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QUuid>
#include <filesystem>

#include "export/calendar_item.h"
#include "export/contact_card.h"
#include "export/item_classes.h"
#include "export/item_writer.h"
#include "export/output_health.h"
#include "export/output_names.h"
#include "export/record_walk.h"
#include "platform/prompts.h"
#include "platform/work_folder.h"

namespace mailvert {

using namespace mapistore::facade;
namespace fs = std::filesystem;

namespace {
fs::path nativePath(const QString& p) { return fs::path(p.toStdString()); }

// Makes `directory` (below `root`, its parts already safe) level by level. Something that is not a
// directory under one of the names is left alone and reported.
void makeDirectories(const QString& root, const QString& directory, std::error_code& ec) {
  fs::path at = nativePath(root);
  for (const QString& part : directory.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    at /= nativePath(part);
    if (fs::is_directory(at, ec)) continue;
    if (fs::exists(fs::symlink_status(at, ec))) {
      ec = std::make_error_code(std::errc::not_a_directory);
      return;
    }
    fs::create_directory(at, ec);
    if (ec) return;
  }
  ec.clear();
}
}  // namespace

void FileExport::AddFolder(const QString& directory) {
  const QString dir = directories_.directory(directory);
  std::error_code ec;
  makeDirectories(root_, dir, ec);
  if (ec)
    s_.AppendErrorLine(QStringLiteral("The folder %1 could not be created: %2")
                         .arg(root_ + QLatin1Char('/') + dir, QString::fromLocal8Bit(ec.message().c_str())));
}

QString WriteMessageFile(ST_OST_FILE& record, const QString& path) {
  PstSession s;
  if (!s.session) return QStringLiteral("the store component is not available");
  try {
    auto item = s.session->CreateMsgFileItem(path.toStdString(), "IPM.NOTE", MsgFormatUnicode);
    FillItem(*item, record, CharsetMode::Utf8);
    item->SaveItemToFile(path.toStdString(), SaveAsMsg);
    return {};
  } catch (const std::exception& e) {
    QFile::remove(path);
    return FailureText(e);
  }
}

FileExport::FileExport(PstSession& session, QString exportRoot, FileFormat format, bool allItems)
    : s_(session), root_(std::move(exportRoot)), format_(format), allItems_(allItems) {}

namespace {
// How one record is written in the format of the run.
enum class ItemForm { Eml, Msg, VCard, ICalendar };

ItemForm FormOf(const ST_OST_FILE& record, FileFormat format) {
  if (format == FileFormat::Msg) return ItemForm::Msg;
  // EML output: e-mail as EML; with calendar, contacts and tasks included, contacts as vCards,
  // appointments, meeting messages and tasks as iCalendar, any other item as MSG.
  if (record.messageClass.compare(QLatin1String("IPM.Note"), Qt::CaseInsensitive) == 0) return ItemForm::Eml;
  if (IsContactClass(record.messageClass)) return ItemForm::VCard;
  if (IsEventClass(record.messageClass) || IsTaskClass(record.messageClass)) return ItemForm::ICalendar;
  return ItemForm::Msg;
}

QString ExtensionOf(ItemForm form) {
  switch (form) {
    case ItemForm::Eml: return QStringLiteral(".eml");
    case ItemForm::VCard: return QStringLiteral(".vcf");
    case ItemForm::ICalendar: return QStringLiteral(".ics");
    case ItemForm::Msg: break;
  }
  return QStringLiteral(".msg");
}

// Held attachment bytes of `record` and the messages embedded in it; false when an attachment's
// bytes are in a file.
bool HeldBytes(const ST_OST_FILE& record, qint64& total, int depth = 0) {
  if (depth > 32) return false;
  for (qsizetype i = 0; i < record.attachmentPaths.size(); ++i) {
    const auto held = record.attachmentHeld.value(i);
    const auto embedded = record.attachmentEmbedded.value(i);
    if (held) total += held->bytes.size();
    else if (embedded) {
      if (!HeldBytes(*embedded, total, depth + 1)) return false;
    } else if (!record.attachmentPaths[i].isEmpty()) {
      return false;
    }
  }
  return true;
}
}  // namespace

bool FileExport::MadeInMemory(const ST_OST_FILE& record) {
  // The messages in hand come from one part of a folder reading (a few megabytes held at most), so
  // the bytes made ahead stay about that, plus a third for base64; a larger message is written
  // straight from its record.
  constexpr qint64 kInMemoryLimit = 8 * 1024 * 1024;
  qint64 total = record.body.size() * 2 + record.htmlBody.size() * 2 + record.rtfCompressed.size();
  return HeldBytes(record, total) && total <= kInMemoryLimit;
}

QString FileExport::flushWritten() {
  try {
    syncBatch_.flush();
    return {};
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  }
}

bool FileExport::Add(const QList<std::shared_ptr<ST_OST_FILE>>& records) {
  // The records of one folder at a time: the folder before is written whole, and flushed, before
  // the next one starts.
  for (qsizetype first = 0; first < records.size() || (records.isEmpty() && first == 0);) {
    qsizetype last = first;
    while (last < records.size() && records[last] && records[first] &&
           records[last]->fileFolder == records[first]->fileFolder)
      ++last;
    if (last == first) ++last;  // a missing record, or none at all
    if (!AddFolderRun(records.mid(first, last - first))) {
      AddUnreached(records.size() - std::min(last, records.size()));
      return false;
    }
    first = last;
  }
  return true;
}

bool FileExport::AddFolderRun(const QList<std::shared_ptr<ST_OST_FILE>>& records) {
  const bool eml = format_ == FileFormat::Eml;
  return WalkRecords(
      s_, result_, records,
      [&](ST_OST_FILE& record) -> MessageWork {
        // Every distinct folder name gets a directory of its own; numbering goes on per directory,
        // so a folder that comes back later in the queue never overwrites its earlier files.
        if (!haveFolder_ || record.fileFolder != currentFolder_) {
          // The folder before is on the disk before the next one starts.
          if (const QString problem = flushWritten(); !problem.isEmpty())
            return {MessageOutcome::failed(problem, problem), {}, {}};
          haveFolder_ = true;
          currentFolder_ = record.fileFolder;
          currentDir_ = root_ + QLatin1Char('/') + directories_.directory(currentFolder_);
        }
        const int64_t number = ++counterOf_[currentDir_];
        ItemForm form = FormOf(record, format_);
        // An appointment without a start is no calendar event: it is kept whole as MSG.
        CalendarText calendar;
        if (form == ItemForm::ICalendar &&
            LeftOutReason(record.messageClass, OutputFormat::Eml, allItems_).isEmpty()) {
          calendar = ItemCalendar(record);
          if (calendar.text.isEmpty()) form = ItemForm::Msg;
        }
        const QString path = currentDir_ + QLatin1Char('/') + QString::number(number) + ExtensionOf(form);

        const QString leftOut =
            LeftOutReason(record.messageClass, eml ? OutputFormat::Eml : OutputFormat::Msg, allItems_);
        if (!leftOut.isEmpty()) return {MessageOutcome::skipped(leftOut), {}, {}};
        const bool throughStore = form == ItemForm::Eml || form == ItemForm::Msg;
        if (throughStore && !s_.session)
          return {MessageOutcome::failed(QStringLiteral("the store component is not available")), {}, {}};

        // The EML is made from an item backed by a temporary MSG path, which is never written: one
        // name serves the whole run.
        const bool viaTemp = form == ItemForm::Eml;
        if (viaTemp && unwrittenMsg_.isEmpty())
          unwrittenMsg_ =
              QDir(TemporaryFolder()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".msg");
        const QString temp = viaTemp ? unwrittenMsg_ : path;
        const QString dir = currentDir_;
        std::error_code ec;
        if (!fs::is_directory(nativePath(dir), ec)) {
          makeDirectories(root_, directories_.directory(currentFolder_), ec);
          if (ec) {
            const fs::filesystem_error e("cannot create the folder", nativePath(dir), ec);
            return {MessageOutcome::failed(FailureText(e), FatalOutputProblem(e, root_)), {}, {}};
          }
        }
        // The store item of an EML or MSG file, filled from the record: EML is made from the
        // record's fields, the whole stored message goes into MSG files.
        auto fillItem = [this, &record, temp, viaTemp](FillNotes& notes) {
          auto item = s_.session->CreateMsgFileItem(temp.toStdString(), "IPM.NOTE", MsgFormatUnicode);
          notes = FillItem(*item, record, viaTemp ? CharsetMode::Latin1 : CharsetMode::Utf8,
                           viaTemp ? StoredProperties::Leave : StoredProperties::Copy);
          return item;
        };
        // A failure of this message's writing: no half-written file stays behind.
        auto failure = [this, path, dir](const std::exception& e) {
          QFile::remove(path);
          return MessageOutcome::failed(FailureText(e),
                                        FatalOutputProblem(e, fs::exists(nativePath(dir)) ? dir : root_));
        };
        if (throughStore && !MadeInMemory(record)) {
          // Attachments in files: the file is written straight from them, in the queue's order.
          return {std::nullopt, {}, [this, fillItem, path, viaTemp, failure](MessageOutcome) {
                    const mapistore::SyncBatch::Scope deferred(syncBatch_);
                    try {
                      FillNotes notes;
                      fillItem(notes)->SaveItemToFile(path.toStdString(), viaTemp ? SaveAsEml : SaveAsMsg);
                      return MessageOutcome::written(notes.problems);
                    } catch (const std::exception& e) {
                      return failure(e);
                    }
                  }};
        }
        // The file's bytes are made on a writer lane, beside the next messages'; the file itself is
        // written in the queue's order, so the files on the disk are always the messages reported.
        auto bytes = std::make_shared<std::string>();
        auto make = [&record, form, calendar, fillItem, viaTemp, bytes]() -> MessageOutcome {
          if (form == ItemForm::VCard) {
            const QByteArray card = ContactVCard(record);
            bytes->assign(card.constData(), size_t(card.size()));
            return MessageOutcome::written({});
          }
          if (form == ItemForm::ICalendar) {
            bytes->assign(calendar.text.constData(), size_t(calendar.text.size()));
            return MessageOutcome::written(calendar.notes);
          }
          FillNotes notes;
          *bytes = fillItem(notes)->MakeFileBytes(viaTemp ? SaveAsEml : SaveAsMsg);
          return MessageOutcome::written(notes.problems);
        };
        auto store = [this, path, bytes, failure](MessageOutcome made) {
          const mapistore::SyncBatch::Scope deferred(syncBatch_);
          try {
            mapistore::writeWholeFile(path.toStdString(), *bytes);
            return made;
          } catch (const std::exception& e) {
            return failure(e);
          }
        };
        return {std::nullopt, make, store};
      },
      &lanes_);
}

ExportResult FileExport::Finish() {
  if (!unwrittenMsg_.isEmpty()) QFile::remove(unwrittenMsg_);  // should the store ever have made it
  // Nothing is reported saved before it is on the disk.
  if (const QString problem = flushWritten(); !problem.isEmpty() && !result_.aborted) {
    result_.aborted = true;
    result_.abortReason = problem;
  }
  if (result_.aborted) {
    s_.AppendErrorLine(AbortedLogLine(result_.abortReason));
    prompts().inform(AbortedLogLine(result_.abortReason));
  }
  // Only messages written whole count as saved successfully.
  s_.AppendLogLine(format_ == FileFormat::Eml
                       ? QStringLiteral("%1 file(s) saved successfully in EML.").arg(result_.writtenCompletely())
                       : QStringLiteral("%1 MSG file(s) saved successfully in MSG.").arg(result_.writtenCompletely()));
  if (result_.incomplete > 0) s_.AppendLogLine(IncompleteSummaryLine(result_.incomplete));
  if (result_.notWritten() > 0) s_.AppendLogLine(NotWrittenSummaryLine(result_.notWritten()));
  return result_;
}

}  // namespace mailvert
