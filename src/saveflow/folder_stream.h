#pragma once
// A conversion's reading ahead: a thread of its own reads the folders to convert, each in parts of
// bounded size, into a queue of at most `depth` parts, while the caller writes the parts before.
// Reading and writing so run side by side, and memory holds a few parts, never a whole folder.
// Pieces come out in folder order, a folder's parts in message order, then the folder's end.
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "mailbox/records.h"

namespace mailvert {

class FolderStream {
 public:
  struct Piece {
    int folder = -1;                       // the folder's index, 0 .. folders - 1
    std::unique_ptr<FolderContents> part;  // null at the folder's end
    bool whole = true;                     // at the folder's end: it was read to its end
    QStringList problems;                  // at the folder's end: what could not be read, and why
  };
  // Takes one part; false ends the reading of the folder.
  using PartSink = std::function<bool(FolderContents& part)>;
  // Reads folder `folder` in parts into `sink`; true when it was read to its end. What could not
  // be read goes to `problems`. May throw: the folder then ends as not read, with the reason.
  using Reader = std::function<bool(int folder, const PartSink& sink, QStringList& problems)>;

  // Starts reading folders 0 .. folders - 1 at once.
  FolderStream(int folders, Reader read, int depth = 2);
  // Stops the reading and waits for its thread.
  ~FolderStream();
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;

  // The next piece, waiting for it; nullopt once every folder has ended or after stop().
  std::optional<Piece> next();
  // Ends the reading after the part in hand; pieces not taken yet are dropped.
  void stop();

 private:
  void run(int folders);
  // Waits for room in the queue and appends; false once stopped.
  bool push(Piece piece);

  Reader read_;
  const size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> queue_;
  bool stopped_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace mailvert
