#include "views/folder_loader.h"

#include <QMetaObject>
#include <QSet>
#include <exception>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "mailbox/engine_api.h"
#include "saveflow/ui/processing_dlg.h"

namespace mailvert {

FolderLoader::FolderLoader(QObject* parent) : QObject(parent) {
  worker_ = std::thread([this] { run(); });
}

FolderLoader::~FolderLoader() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    if (pending_ && pending_->done) pending_->done->set();
    pending_.reset();
  }
  cancel_.store(true);
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void FolderLoader::setReader(Reader reader) {
  std::lock_guard lock(mutex_);
  reader_ = std::move(reader);
}

void FolderLoader::setSliceHook(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  sliceHook_ = std::move(hook);
}

void FolderLoader::enqueue(FolderLoadRequest request) {
  std::shared_ptr<WaitEvent> dropped;
  {
    std::lock_guard lock(mutex_);
    if (pending_) dropped = pending_->done;
    pending_ = std::move(request);
    cancel_.store(true);  // a reading by slices makes way for the newer request
  }
  if (dropped) dropped->set();
  wake_.notify_all();
}

void FolderLoader::cancel() { cancel_.store(true); }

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
      cancel_.store(false);
      reader = reader_;
    }
    process(request, reader);
    if (request.done) request.done->set();
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    idle_.notify_all();
  }
}

void FolderLoader::deliver(FolderLoadResult result) {
  QMetaObject::invokeMethod(
      this, [this, result = std::move(result)] { emit loaded(result); }, Qt::QueuedConnection);
}

void FolderLoader::process(FolderLoadRequest& request, const Reader& reader) {
  FolderLoadResult result;
  result.generation = request.generation;
  result.node = request.node;
  result.done = request.done;
  if (!request.node) {
    result.complete = true;
    deliver(std::move(result));
    return;
  }
  auto contents = std::make_shared<FolderContents>();
  result.contents = contents;
  try {
    if (!request.engine) throw std::runtime_error("no mailbox is open");
    if (reader) {
      result.complete = reader(*request.engine, contents.get(), request.node->folder);
    } else {
      readInSlices(request, result);
      return;
    }
  } catch (const std::exception& e) {
    result.error = QString::fromLocal8Bit(e.what());
    if (result.error.isEmpty()) result.error = QStringLiteral("unknown error");
  } catch (...) {
    result.error = QStringLiteral("unknown error");
  }
  result.final = true;
  deliver(std::move(result));
}

void FolderLoader::readInSlices(FolderLoadRequest& request, FolderLoadResult& result) {
  // Deliver each slice before the wait event, so the first rows are in place when the dialog
  // closes; the worker never touches contents->rows (the GUI thread appends them).
  EngineApi& engine = *request.engine;
  FolderContents& contents = *result.contents;
  contents.source = request.engine;
  contents.sourceFolder = request.node->folder;
  int next = 0;
  int number = 1;
  bool first = true;
  // Senders and recipients, and often subjects, repeat from row to row: a text met before is kept
  // once and shared by its rows. The texts remembered for that are bounded.
  constexpr int kRememberedTexts = 20000;
  QSet<QString> people, subjects;
  auto share = [](QSet<QString>& seen, QString& text) {
    const auto known = seen.constFind(text);
    if (known != seen.cend()) text = *known;
    else if (seen.size() < kRememberedTexts) seen.insert(text);
  };
  for (;;) {
    FolderLoadResult slice;
    slice.generation = result.generation;
    slice.node = result.node;
    slice.contents = result.contents;
    slice.done = result.done;
    int total = 0;
    const int end = engine.ReadFolderRows(request.node->folder, next, first ? kFirstRows : kSliceRows, number,
                                          &slice.rows, &total, &slice.readProblems);
    slice.total = total;
    number += int(slice.rows.size());
    for (MessageRow& row : slice.rows) {
      share(people, row.from);
      share(people, row.to);
      share(subjects, row.subject);
    }
    const bool failed = end < 0;
    const bool stopped = !failed && end < qMin(total, next + (first ? kFirstRows : kSliceRows));
    const bool atEnd = !failed && end >= total;
    next = qMax(next, end);
    slice.final = failed || stopped || atEnd || cancel_.load();
    slice.complete = atEnd && !stopped;
    if (failed && slice.readProblems.isEmpty())
      slice.readProblems << QStringLiteral("its reading did not get to its end");
    const bool last = slice.final;
    deliver(std::move(slice));
#ifdef __GLIBC__
    // What the reading of the rows allocated on this thread and let go of goes back to the system,
    // so that a large folder's list costs what its rows hold.
    if (last) malloc_trim(0);
#endif
    if (first && request.done) request.done->set();
    first = false;
    if (last) return;
    std::function<void(int)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = sliceHook_;
    }
    if (hook) hook(number - 1);
  }
}

}  // namespace mailvert
