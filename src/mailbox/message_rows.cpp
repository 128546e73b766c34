// The message list's reading: a folder's items as rows, a slice at a time, and one item read whole
// when its row is chosen.
#include <QFileInfo>

#include "mailbox/engine_api.h"
#include "mailbox/engine_functions.h"
#include "mailbox/engine_operation.h"

namespace mailvert {

// Appends one MessageRow per item that opened, numbering them from firstNumber upward. A skipped
// item takes no number, so a row's number can drift from its source position. Example: firstNumber
// 51 over items 50..59, where item 53 fails to open, gives nine rows numbered 51..59. Returns
// WalkFolderItems' result: the index where the walk stopped, or -1.
int EngineApi::ReadFolderRows(FolderHandle folder, int first, int count, int firstNumber,
                              QList<MessageRow>* rows, int* total, QStringList* problems) {
  // The total is cleared before the null check, so a caller passing no rows still reads a count of
  // zero.
  if (total) *total = 0;
  if (rows == nullptr) return -1;
  // Keys count the items that could be opened, from firstNumber on.
  int number = firstNumber;
  return WalkFolderItems(
      folder, first, count, ReadScope::Row,
      [&](int, const ST_OST_FILE* record) {
        MessageRow row = MessageRow::fromRecord(*record);
        row.number = number++;
        rows->append(std::move(row));
      },
      total, problems);
}

// Visits source indexes first..end-1, where a negative count means up to the last item. Example:
// 120 items, first 100 and count 50 give an end of 120. The return is the index after the last one
// tried. It falls below end when a stop was requested, so a caller can resume from it.
int EngineApi::WalkFolderItems(FolderHandle folder, int first, int count, std::optional<ReadScope> scope,
                               const ItemVisitor& visit, int* total, QStringList* problems) {
  const Operation operation(*this, folder);
  if (total) *total = 0;
  if (!usable() || !knownFolder(folder) || first < 0 || fn_->libpff_folder_get_number_of_sub_messages == nullptr ||
      fn_->libpff_folder_get_sub_message == nullptr)
    return -1;
  bool failed = false;
  // On a failed count the call returns -1 and the total stays at zero.
  const int items = countMessagesLocked(folder, &failed, problems);
  if (failed) return -1;
  if (total) *total = items;
  const int end = count < 0 ? items : qMin(items, first + count);
  int index = first;
  for (; index < end; ++index) {
    if (stopRequested_.load()) break;
    const ItemHandle item = openMessageLocked(folder, index, items, &failed, problems);
    // An item that will not open is skipped without a visit, but the index still advances, so
    // later items keep their source positions.
    if (item == nullptr) continue;
    if (scope) {
      ST_OST_FILE record;
      // The number is the one-based source position; sourceIndex keeps the zero-based index that
      // ReadWholeItem uses to reopen the item.
      record.number = QString::number(index + 1);
      record.sourceIndex = index;
      readMessageInto(item, record, QString(), 0, *scope);
      // The record lives only for one pass of the loop, so a visitor must copy whatever it keeps.
      if (visit) visit(index, &record);
    } else if (visit) {
      visit(index, nullptr);
    }
    freeItem(item);
  }
  return index;
}

// Uses the same walk as WalkFolderItems, but ReadMessage stores each item in contents and problems
// go to contents->readProblems.
int EngineApi::ReadFolderItems(FolderContents* contents, FolderHandle folder, int first, int count, ReadScope scope,
                               int* total) {
  const Operation operation(*this, folder);
  if (total) *total = 0;
  if (contents == nullptr || !usable() || !knownFolder(folder) || first < 0 ||
      fn_->libpff_folder_get_number_of_sub_messages == nullptr || fn_->libpff_folder_get_sub_message == nullptr)
    return -1;
  bool failed = false;
  const int items = countMessagesLocked(folder, &failed, &contents->readProblems);
  if (failed) return -1;
  if (total) *total = items;
  // The reading folder is made once and reused by every later slice read into the same contents.
  if (contents->tempFolder.isEmpty()) contents->tempFolder = nextReadingFolder();
  const int end = count < 0 ? items : qMin(items, first + count);
  int index = first;
  for (; index < end; ++index) {
    if (stopRequested_.load()) break;
    const ItemHandle item = openMessageLocked(folder, index, items, &failed, &contents->readProblems);
    if (item == nullptr) continue;
    // Numbers come from the records already held, so they run on across slices, e.g. 1..50, then
    // 51..100.
    ReadMessage(item, int(contents->records.size()) + 1, contents, scope);
    freeItem(item);
  }
  return index;
}

std::shared_ptr<ST_OST_FILE> EngineApi::ReadWholeItem(FolderContents& contents, const ST_OST_FILE& row) {
  return ReadWholeItem(contents, row.sourceIndex, row.number);
}

std::shared_ptr<ST_OST_FILE> EngineApi::ReadWholeItem(FolderContents& contents, const MessageRow& row) {
  return ReadWholeItem(contents, row.sourceIndex, row.key());
}

// Reopens the item straight from its zero-based sourceIndex, without counting the folder first,
// and reads it whole into a fresh record keyed by number.
std::shared_ptr<ST_OST_FILE> EngineApi::ReadWholeItem(FolderContents& contents, int sourceIndex, const QString& number) {
  const Operation operation(*this, contents.sourceFolder);
  if (!usable() || sourceIndex < 0 || !knownFolder(contents.sourceFolder) ||
      fn_->libpff_folder_get_sub_message == nullptr)
    return nullptr;
  libpff_item_t* item = nullptr;
  if (CallEngine(*fn_, fn_->libpff_folder_get_sub_message, ToEngine(contents.sourceFolder), sourceIndex, &item) != 1 ||
      item == nullptr)
    return nullptr;
  // A new reading folder (and work folder) when a release of earlier contents deleted it.
  if (contents.tempFolder.isEmpty() || !QFileInfo::exists(contents.tempFolder)) contents.tempFolder = nextReadingFolder();
  auto record = std::make_shared<ST_OST_FILE>();
  record->number = number;
  record->sourceIndex = sourceIndex;
  QString folder;
  // The trailing slash makes tempFolder + number a subfolder path.
  if (!contents.tempFolder.isEmpty() && !contents.tempFolder.endsWith(QLatin1Char('/'))) contents.tempFolder += QLatin1Char('/');
  if (!contents.tempFolder.isEmpty()) {
    // A folder of its own for each reading of the item: a file the user opened from an earlier one
    // may still be in use.
    folder = contents.tempFolder + number;
    // If folder 7 already exists, the loop tries 7-2, then 7-3, and so on until it finds an unused
    // name.
    for (int n = 2; QFileInfo::exists(folder); ++n) folder = contents.tempFolder + number + QStringLiteral("-%1").arg(n);
  }
  // When no reading folder could be had, folder stays empty for this read.
  readMessageInto(FromEngine(item), *record, folder, 0, ReadScope::Whole);
  freeItem(FromEngine(item));
  return record;
}

}  // namespace mailvert
