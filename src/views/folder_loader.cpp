#include "views/folder_loader.h"

#include <QMetaObject>
#include <exception>

#include "mailbox/engine_api.h"
#include "saveflow/ui/processing_dlg.h"

namespace mailvert {

FolderLoader::Reader FolderLoader::defaultReader() {
  return [](EngineApi& engine, FolderContents* contents, FolderHandle folder) {
    return engine.ReadFolderMessages(contents, folder);
  };
}

FolderLoader::FolderLoader(QObject* parent) : QObject(parent), reader_(defaultReader()) {
  worker_ = std::thread([this] { run(); });
}

FolderLoader::~FolderLoader() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    if (pending_ && pending_->done) pending_->done->set();
    pending_.reset();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void FolderLoader::setReader(Reader reader) {
  std::lock_guard lock(mutex_);
  reader_ = reader ? std::move(reader) : defaultReader();
}

void FolderLoader::enqueue(FolderLoadRequest request) {
  std::shared_ptr<WaitEvent> dropped;
  {
    std::lock_guard lock(mutex_);
    if (pending_) dropped = pending_->done;
    pending_ = std::move(request);
  }
  if (dropped) dropped->set();
  wake_.notify_all();
}

void FolderLoader::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !pending_ && !running_; });
}

bool FolderLoader::busy() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value() || running_;
}

void FolderLoader::run() {
  for (;;) {
    FolderLoadRequest request;
    Reader reader;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || pending_.has_value(); });
      if (quit_) return;
      request = std::move(*pending_);
      pending_.reset();
      running_ = true;
      reader = reader_;
    }
    FolderLoadResult result = process(request, reader);
    // Deliver the result before the wait event, so the rows are in place when the dialog closes.
    QMetaObject::invokeMethod(
        this, [this, result] { emit loaded(result); }, Qt::QueuedConnection);
    if (request.done) request.done->set();
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    idle_.notify_all();
  }
}

FolderLoadResult FolderLoader::process(FolderLoadRequest& request, const Reader& reader) {
  FolderLoadResult result;
  result.generation = request.generation;
  result.node = request.node;
  result.done = request.done;
  if (!request.node) {
    result.complete = true;
    return result;
  }
  auto contents = std::make_shared<FolderContents>();
  try {
    if (!request.engine) throw std::runtime_error("no mailbox is open");
    result.complete = reader(*request.engine, contents.get(), request.node->folder);
  } catch (const std::exception& e) {
    result.error = QString::fromLocal8Bit(e.what());
    if (result.error.isEmpty()) result.error = QStringLiteral("unknown error");
  } catch (...) {
    result.error = QStringLiteral("unknown error");
  }
  result.contents = std::move(contents);
  return result;
}

}  // namespace mailvert
