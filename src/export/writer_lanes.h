#pragma once
// A few threads that make the output of consecutive messages side by side. Work is taken in the
// order it is handed in; each piece's result is picked up through its future, so the caller decides
// the order in which results are reported.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace mailvert {

class WriterLanes {
 public:
  // `lanes` threads; 0 picks one per processor (at most 4).
  explicit WriterLanes(unsigned lanes = 0);
  ~WriterLanes();  // finishes the work handed in, then ends the threads
  WriterLanes(const WriterLanes&) = delete;
  WriterLanes& operator=(const WriterLanes&) = delete;

  unsigned lanes() const { return unsigned(threads_.size()); }
  // Runs `work` on one of the threads. What it throws comes out of the future.
  template <typename T>
  std::future<T> run(std::function<T()> work) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    std::future<T> result = task->get_future();
    push([task] { (*task)(); });
    return result;
  }

 private:
  void push(std::function<void()> job);
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mailvert
