#include "saveflow/streamed_save.h"

#include <QFile>
#include <QScopeGuard>
#include <filesystem>
#include <optional>

#include "export/output_names.h"
#include "mailbox/engine_api.h"
#include "saveflow/filter_rules.h"
#include "saveflow/folder_pipeline.h"
#include "saveflow/folder_stream.h"

namespace mailvert {

bool CollectFolderItems(FolderContents& queue, SaveJob& job, const SaveDialogValues& dialog, const QString& folderName,
                        FolderHandle folder, const FolderPath& path, const std::shared_ptr<EngineApi>& engine,
                        std::atomic<int>* walked) {
  FolderPipeline pipeline(queue, job, dialog, {});
  pipeline.BeginFolder(folderName, path);
  queue.source = engine;
  CollectedItems items;
  items.folder = folder;
  QStringList problems;
  // Without a rule every item passes: the items are only counted, nothing of them is read.
  const bool rules = job.filterEnabled && !job.rules.isEmpty();
  const std::optional<ReadScope> scope = rules ? std::optional<ReadScope>(ReadScope::Rules) : std::nullopt;
  const auto visit = [&](int index, const ST_OST_FILE* record) {
    if (rules && (record == nullptr || !MatchRules(job, *record))) return;
    if (items.passed.size() <= size_t(index)) items.passed.resize(size_t(index) + 1);
    items.passed[size_t(index)] = true;
    ++items.count;
  };
  // A slice at a time, so that the Loading dialog can count the items looked at.
  constexpr int kSlice = 200;
  bool whole = engine && folder;
  for (int next = 0, total = 0; whole;) {
    const int end = engine->WalkFolderItems(folder, next, kSlice, scope, visit, &total, &problems);
    whole = end >= 0 && (end >= total || end == next + kSlice);
    if (end > next && walked) walked->fetch_add(end - next);
    if (!whole || end >= total) break;
    next = end;
  }
  if (!whole && problems.isEmpty())
    problems << (folder && engine ? QStringLiteral("its reading did not get to its end")
                                  : QStringLiteral("the mailbox engine could not open it"));
  // A folder whose items cannot be listed queues nothing.
  if (!whole && items.count == 0) items.passed.clear();
  items.passed.shrink_to_fit();
  queue.collectedItems.push_back(std::move(items));
  return pipeline.EndFolder(folderName, whole, problems);
}

namespace {

void removeReadingFolder(const QString& folder) {
  if (folder.isEmpty()) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
}

}  // namespace

void RunStreamedConversion(ConversionContext& ctx) {
  const std::shared_ptr<const FolderContents> queue = ctx.queue;
  if (!queue || queue->collectedItems.isEmpty() || !queue->records.isEmpty()) {
    RunConversion(ctx);
    return;
  }
  const std::shared_ptr<EngineApi> engine = queue->source.lock();
  const QList<CollectedItems>& items = queue->collectedItems;
  const qint64 total = queue->queuedCount();
  ConversionRun run(ctx);
  run.Begin(total);
  // Folders the collection could not read completely are named before the messages.
  if (ctx.log)
    for (const QString& problem : queue->readProblems) ctx.log->AppendErrorLine(problem);
  const QList<OutputFolder> places = FolderOutputs(*queue);
  for (const auto& place : places) run.AddFolder(place);
  int unread = int(queue->readProblems.size());

  // A part: small enough that the few parts in flight stay a few megabytes, large enough that
  // handing them over costs nothing.
  EngineApi::PartLimits limits;
  limits.records = 64;
  limits.heldBytes = 8 * 1024 * 1024;
  // Attachments up to this size go from the reader to the writer in memory, not through files. The
  // views read nothing while a conversion runs (the tree and the list are disabled); the files the
  // preview needs come back with the run's end.
  constexpr qint64 kHeldAttachmentLimit = 8 * 1024 * 1024;
  if (engine) engine->setHeldAttachmentLimit(kHeldAttachmentLimit);
  const auto filesAgain = qScopeGuard([&engine] {
    if (engine) engine->setHeldAttachmentLimit(0);
  });
  FolderStream stream(int(items.size()), [&](int i, const FolderStream::PartSink& sink, QStringList& problems) {
    const CollectedItems& folder = items[i];
    if (folder.count == 0) return true;
    if (!engine || engine->isClosed()) {
      problems << QStringLiteral("the mailbox is no longer open");
      return false;
    }
    return engine->ReadFolderInParts(folder.folder, ReadScope::Whole, ItemKinds::Every, limits, sink, &problems,
                                     [&folder](int index) {
                                       return size_t(index) < folder.passed.size() && folder.passed[size_t(index)];
                                     });
  });
  qint64 handed = 0;
  std::vector<qint64> arrived(size_t(items.size()), 0);
  std::vector<QString> readingFolders(size_t(items.size()));
  bool goOn = true;
  while (goOn) {
    std::optional<FolderStream::Piece> piece = stream.next();
    if (!piece) break;
    const size_t i = size_t(piece->folder);
    if (piece->part) {
      FolderContents& part = *piece->part;
      const OutputFolder place = places.value(qsizetype(i));
      for (const auto& record : part.records) {
        if (!record) continue;
        record->fileFolder = place.directory;
        record->storeFolder = place.storePath;
      }
      arrived[i] += part.records.size();
      handed += part.records.size();
      if (!part.tempFolder.isEmpty()) readingFolders[i] = part.tempFolder;
      goOn = run.AddRecords(part.records);
      FolderPipeline::ReleasePart(part);
      continue;
    }
    // The folder's end: an item that passed the rules and did not come back is not left out in
    // silence.
    const qint64 missing = items[qsizetype(i)].count - arrived[i];
    if (missing > 0) {
      const QString why = piece->problems.isEmpty()
                              ? QStringLiteral("%1 message(s) could not be read again").arg(missing)
                              : piece->problems.join(QStringLiteral("; "));
      if (ctx.log)
        ctx.log->AppendErrorLine(QStringLiteral("The folder %1 was not read completely: %2.")
                                     .arg(queue->collectedFolders.value(qsizetype(i)), why));
      ++unread;
    }
    removeReadingFolder(readingFolders[i]);
    readingFolders[i].clear();
  }
  stream.stop();
  for (const QString& folder : readingFolders) removeReadingFolder(folder);
  // What the run did not get to (stopped, or ended by a failure) counts as not written.
  if (handed < total) run.AddUnreached(total - handed);
  run.End();
  if (unread > 0 && ctx.log) ctx.log->AppendLogLine(QStringLiteral("%1 folder(s) not read completely.").arg(unread));
}

}  // namespace mailvert
