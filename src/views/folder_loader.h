#pragma once
// Reads folders on a worker thread, one reading at a time. A request that arrives while another
// waits replaces the waiting one (which is then dropped, its wait event set); the reading in
// progress always runs to its end. Results come back on the loader's (GUI) thread through
// `loaded`; the worker never touches a widget.
#include <QObject>
#include <QString>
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
  std::shared_ptr<WaitEvent> done;   // set when the request has been dealt with, in every case
};

struct FolderLoadResult {
  quint64 generation = 0;
  std::shared_ptr<FolderNode> node;
  std::shared_ptr<FolderContents> contents;  // null when nothing was read (no node, dropped)
  bool complete = false;                     // the reading ran to its end
  QString error;                             // what went wrong, empty when nothing did
  std::shared_ptr<WaitEvent> done;
};

class FolderLoader : public QObject {
  Q_OBJECT
 public:
  // Reads `folder` into `contents`; returns false when the reading stopped before its end. May
  // throw. The default calls EngineApi::ReadFolderMessages.
  using Reader = std::function<bool(EngineApi& engine, FolderContents* contents, FolderHandle folder)>;

  explicit FolderLoader(QObject* parent = nullptr);
  ~FolderLoader() override;  // waits for the reading in progress

  void setReader(Reader reader);
  static Reader defaultReader();

  void enqueue(FolderLoadRequest request);
  // Blocks until no request is waiting or running. Results already produced are still delivered.
  void waitIdle();
  bool busy() const;

 signals:
  void loaded(const mailvert::FolderLoadResult& result);

 private:
  void run();
  FolderLoadResult process(FolderLoadRequest& request, const Reader& reader);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<FolderLoadRequest> pending_;
  bool running_ = false;
  bool quit_ = false;
  Reader reader_;
  std::thread worker_;
};

}  // namespace mailvert
