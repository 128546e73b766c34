#pragma once
// The locks of one EngineApi operation (see "Threads" in engine_api.h). Only EngineApi's own
// source files use it.
#include <mutex>
#include <shared_mutex>

#include "mailbox/engine_api.h"

namespace mailvert {

class EngineApi::Operation {
 public:
  enum class Kind {
    Shared,     // any operation: runs beside others (as far as the engine allows)
    Exclusive,  // opening a mailbox, close(): waits until no other operation runs
  };
  // `handle`: the handle the operation works on; null when it works on none (or only on
  // EngineApi's own state).
  explicit Operation(const EngineApi& api, ItemHandle handle = nullptr, Kind kind = Kind::Shared);
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

 private:
  const EngineApi& api_;
  // Released in the reverse order of their declaration: the handle or engine lock first.
  std::shared_lock<std::shared_mutex> shared_;
  std::unique_lock<std::shared_mutex> exclusive_;
  std::unique_lock<std::mutex> engine_;
  std::unique_lock<std::recursive_mutex> handle_;
};

}  // namespace mailvert
