#include "saveflow/folder_pipeline.h"

#include <filesystem>

#include "export/output_names.h"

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
  if (!whole || !problems.isEmpty()) {
    // Named in the run's log and counted: a folder is never left out in silence.
    queue_.readProblems << QStringLiteral("The folder %1 was not read completely: %2.")
                               .arg(folderName, problems.isEmpty() ? QStringLiteral("its reading did not get to its end")
                                                                   : problems.join(QStringLiteral("; ")));
    whole = false;
  }
  return whole;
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
