/*
 * Runs queued jobs on a fixed set of threads. push appends under mutex_ and wakes one thread, and
 * serve takes jobs in FIFO order and runs each outside the lock.
 */
#include "export/writer_lanes.h"

#include <algorithm>

namespace mailvert {

WriterLanes::WriterLanes(unsigned lanes) {
  if (lanes == 0) lanes = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  threads_.reserve(lanes);
  for (unsigned i = 0; i < lanes; ++i) threads_.emplace_back([this] { serve(); });
}

WriterLanes::~WriterLanes() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WriterLanes::push(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WriterLanes::serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      // A thread returns only once ending_ is set and the queue is drained, so the destructor's
      // join waits for every job already pushed.
      if (jobs_.empty()) return;  // ending, and nothing left to do
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace mailvert
