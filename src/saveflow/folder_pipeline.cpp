#include "saveflow/folder_pipeline.h"

#include <QFile>

#include <filesystem>

#include "export/output_names.h"
#include "saveflow/filter_rules.h"

namespace mailvert {

FolderPipeline::FolderPipeline(FolderContents& queue, SaveJob& job, SaveDialogValues dialog, Reader read)
    : queue_(queue), job_(job), dialog_(std::move(dialog)), read_(std::move(read)) {}

bool FolderPipeline::Collect(const QString& folderName, FolderHandle folder, const FolderPath& path) {
  bool whole = true;
  QStringList problems;
  try {
    CollectFolder(queue_, job_, dialog_, folderName, path, [&](FolderContents& contents) {
      if (read_ && !read_(contents, folder)) whole = false;
      problems = contents.readProblems;
    });
  } catch (const std::exception& e) {
    // A folder that cannot be read queues nothing; the collection goes on with the next one.
    whole = false;
    problems << QString::fromLocal8Bit(e.what());
  } catch (...) {
    whole = false;
  }
  return EndFolder(folderName, whole, problems);
}

OutputFolder FolderPipeline::BeginFolder(const QString& folderName, const FolderPath& path) {
  return AddCollectedFolder(queue_, job_, dialog_, folderName, path);
}

QList<std::shared_ptr<ST_OST_FILE>> FolderPipeline::Accept(FolderContents& part, const OutputFolder& place) {
  QList<std::shared_ptr<ST_OST_FILE>> accepted;
  for (const auto& record : part.records) {
    if (!record || !MatchRules(job_, *record)) continue;
    record->fileFolder = place.directory;
    record->storeFolder = place.storePath;
    accepted.push_back(record);
  }
  return accepted;
}

bool FolderPipeline::EndFolder(const QString& folderName, bool whole, const QStringList& problems) {
  if (whole && problems.isEmpty()) return true;
  // Named in the run's log and counted: a folder is never left out in silence.
  queue_.readProblems << QStringLiteral("The folder %1 was not read completely: %2.")
                             .arg(folderName, problems.isEmpty() ? QStringLiteral("its reading did not get to its end")
                                                                 : problems.join(QStringLiteral("; ")));
  return false;
}

namespace {

// True when `record` or a message embedded in it has an attachment file on disk.
bool HoldsFiles(const ST_OST_FILE& record) {
  for (const QString& path : record.attachmentPaths)
    if (!path.isEmpty()) return true;
  for (const auto& embedded : record.attachmentEmbedded)
    if (embedded && HoldsFiles(*embedded)) return true;
  return false;
}

}  // namespace

void FolderPipeline::ReleasePart(FolderContents& part) {
  if (!part.tempFolder.isEmpty()) {
    const std::filesystem::path reading(QFile::encodeName(part.tempFolder).toStdString());
    for (const auto& record : part.records) {
      if (!record || !HoldsFiles(*record)) continue;
      std::error_code ec;
      std::filesystem::remove_all(reading / QFile::encodeName(record->number).toStdString(), ec);
    }
  }
  part.records.clear();
}

OutputFolder FolderPipeline::lastPlace() const {
  const QList<OutputFolder> places = FolderOutputs(queue_);
  return places.isEmpty() ? OutputFolder() : places.back();
}

void FolderPipeline::ReleaseQueued() {
  queue_.records.clear();
  queue_.readProblems.clear();
  if (queue_.tempFolder.isEmpty()) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(queue_.tempFolder.toStdString()), ec);
}

}  // namespace mailvert
