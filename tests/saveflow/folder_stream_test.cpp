// The read-ahead of a conversion: order, a bounded queue, the end of a folder that failed, stop.
// The reader here hands out numbered records of its own making: what is tested is the stream's
// order and its waiting, which no mailbox file can steer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "saveflow/folder_stream.h"

using namespace mailvert;

namespace {

// Folder f has sizes[f] records, handed out in parts of `per`.
FolderStream::Reader Counting(std::vector<int> sizes, int per, std::atomic<int>* parts = nullptr) {
  return [sizes, per, parts](int f, const FolderStream::PartSink& sink, QStringList& problems) {
    if (sizes[f] < 0) throw std::runtime_error("the folder's table is damaged");
    if (sizes[f] == 0) {
      problems << QStringLiteral("nothing could be listed");
      return false;
    }
    for (int n = 1; n <= sizes[f];) {
      FolderContents part;
      part.tempFolder = QStringLiteral("/reading-%1/").arg(f);
      for (int i = 0; i < per && n <= sizes[f]; ++i, ++n) {
        auto r = std::make_shared<ST_OST_FILE>();
        r->number = QString::number(n);
        part.records << r;
      }
      if (parts) ++*parts;
      if (!sink(part)) return false;
    }
    return true;
  };
}

}  // namespace

// Folders come out in order, each folder's records in order across its parts, each folder closed by
// its end; a folder that throws or fails ends as not read, with the reason, and the next follows.
TEST(FolderStream, PiecesComeInFolderAndMessageOrderWithEachFolderEnded) {
  FolderStream stream(4, Counting({5, -1, 0, 3}, 2), 1);
  QStringList seen;
  while (auto piece = stream.next()) {
    if (piece->part) {
      EXPECT_EQ(piece->part->tempFolder, QStringLiteral("/reading-%1/").arg(piece->folder));
      EXPECT_FALSE(piece->part->deleteOnRelease);
      for (const auto& r : piece->part->records) seen << QStringLiteral("%1:%2").arg(piece->folder).arg(r->number);
    } else {
      seen << QStringLiteral("%1 end %2 %3").arg(piece->folder).arg(piece->whole).arg(piece->problems.join(';'));
    }
  }
  EXPECT_EQ(seen, QStringList({"0:1", "0:2", "0:3", "0:4", "0:5", "0 end 1 ", "1 end 0 the folder's table is damaged",
                               "2 end 0 nothing could be listed", "3:1", "3:2", "3:3", "3 end 1 "}));
}

// The reader stays at most `depth` parts ahead of the writer, and stop ends it although the
// writer never took the rest: no part is read past the stop, nothing hangs.
TEST(FolderStream, TheReaderStaysAFewPartsAheadAndStopEndsIt) {
  std::atomic<int> parts{0};
  {
    FolderStream stream(1, Counting({1000}, 1, &parts), 2);
    auto first = stream.next();
    ASSERT_TRUE(first && first->part);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One taken, two queued, one in the reader's hand waiting for room.
    EXPECT_LE(parts.load(), 4);
    stream.stop();
    EXPECT_FALSE(stream.next());
  }
  EXPECT_LE(parts.load(), 4);
}
