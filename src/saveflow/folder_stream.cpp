#include "saveflow/folder_stream.h"

#include <exception>

namespace mailvert {

FolderStream::FolderStream(int folders, Reader read, int depth)
    : read_(std::move(read)), depth_(size_t(depth < 1 ? 1 : depth)) {
  thread_ = std::thread([this, folders] { run(folders); });
}

FolderStream::~FolderStream() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void FolderStream::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  queue_.clear();
  changed_.notify_all();
}

bool FolderStream::push(Piece piece) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || queue_.size() < depth_; });
  if (stopped_) return false;
  queue_.push_back(std::move(piece));
  changed_.notify_all();
  return true;
}

std::optional<FolderStream::Piece> FolderStream::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || finished_ || !queue_.empty(); });
  if (stopped_ || queue_.empty()) return std::nullopt;
  Piece piece = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return piece;
}

void FolderStream::run(int folders) {
  for (int i = 0; i < folders; ++i) {
    Piece end;
    end.folder = i;
    bool goOn = true;
    try {
      end.whole = read_ && read_(
                               i,
                               [&](FolderContents& part) {
                                 Piece piece;
                                 piece.folder = i;
                                 piece.part = std::make_unique<FolderContents>();
                                 piece.part->tempFolder = part.tempFolder;
                                 piece.part->deleteOnRelease = false;
                                 piece.part->records = std::move(part.records);
                                 piece.part->readProblems = std::move(part.readProblems);
                                 goOn = push(std::move(piece));
                                 return goOn;
                               },
                               end.problems);
    } catch (const std::exception& e) {
      end.whole = false;
      end.problems << QString::fromLocal8Bit(e.what());
    } catch (...) {
      end.whole = false;
    }
    if (!goOn || !push(std::move(end))) break;
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

}  // namespace mailvert
