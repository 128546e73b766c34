#pragma once
// Reads folders on a worker thread, one reading at a time. A request that arrives while another
// waits replaces the waiting one (which is then dropped, its wait event set). Results come back on
// the loader's (GUI) thread through `loaded`; the worker never touches a widget.
//
// The usual reading lists a folder as rows of the message list, a slice at a time: the first
// kFirstRows items come back at once (and the request's wait event is set then), the rest follow
// in slices while the window goes on. A newer request, or cancel(), ends a reading at its next
// slice. A reader set with setReader reads the whole folder in one go instead, its result coming
// back once at the end.
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "mailbox/folder_tree.h"
#include "mailbox/records.h"

namespace mailvert {

class EngineApi;
class WaitEvent;

struct FolderLoadRequest {
  quint64 generation = 0;
  std::shared_ptr<EngineApi> engine;
  std::shared_ptr<FolderNode> node;  // null for the root item or a placeholder: nothing is read
  std::shared_ptr<WaitEvent> done;   // set when the first rows are there, or the request was dropped
};

struct FolderLoadResult {
  quint64 generation = 0;
  std::shared_ptr<FolderNode> node;
  std::shared_ptr<FolderContents> contents;  // null when nothing was read (no node, dropped)
  // Rows read since the previous result of this reading, to be appended to contents->rows on the
  // GUI thread (a reader set with setReader fills contents->records itself).
  QList<MessageRow> rows;
  QStringList readProblems;  // what this slice could not read, for contents->readProblems
  int total = -1;            // the number of items of the folder, when known
  bool final = true;         // the last result of this reading
  bool complete = false;     // (final results) the reading ran to its end
  QString error;             // what went wrong, empty when nothing did
  std::shared_ptr<WaitEvent> done;
};

class FolderLoader : public QObject {
  Q_OBJECT
 public:
  // Reads `folder` into `contents`; returns false when the reading stopped before its end. May
  // throw.
  using Reader = std::function<bool(EngineApi& engine, FolderContents* contents, FolderHandle folder)>;
  // The first slice of rows, which the Loading dialog waits for, and the size of the later ones.
  static constexpr int kFirstRows = 100;
  static constexpr int kSliceRows = 200;

  explicit FolderLoader(QObject* parent = nullptr);
  ~FolderLoader() override;  // ends the reading in progress at its next slice and waits for it

  // A reader of whole folders in place of the reading by slices; null restores the slices.
  void setReader(Reader reader);

  // Runs on the worker after each slice of rows has been handed over (with the rows so far): a
  // place for tests to hold a reading between two slices.
  void setSliceHook(std::function<void(int rowsSoFar)> hook);

  void enqueue(FolderLoadRequest request);
  // Ends a reading by slices at its next slice (it delivers its final result as usual).
  void cancel();
  // Blocks until no request is waiting or running. Results already produced are still delivered.
  void waitIdle();
  bool busy() const;

 signals:
  void loaded(const mailvert::FolderLoadResult& result);

 private:
  void run();
  void process(FolderLoadRequest& request, const Reader& reader);
  void readInSlices(FolderLoadRequest& request, FolderLoadResult& result);
  void deliver(FolderLoadResult result);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<FolderLoadRequest> pending_;
  bool running_ = false;
  bool quit_ = false;
  std::atomic<bool> cancel_{false};
  Reader reader_;
  std::function<void(int)> sliceHook_;
  std::thread worker_;
};

}  // namespace mailvert
