// Giving up work whose result nobody waits for any more (a synchronous call whose client has
// gone away). The token travels with the tool runner the work is given (imaging/execute.h);
// the work asks Cancelled() at the points where it can stop cleanly: before each step of a
// search, and while a tool runs. Callable from any thread.
#pragma once

#include <atomic>
#include <functional>

#include "util/error.h"

namespace core::util {

class CancelToken {
 public:
  CancelToken() = default;
  // `gone` is asked by each Cancelled() until it first answers true; it must be callable from
  // any thread and cheap (a check, never a wait).
  explicit CancelToken(std::function<bool()> gone) : gone_(std::move(gone)) {}
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // From now on Cancelled() is true.
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }

  // Whether the work should stop. Once true, true for good.
  bool Cancelled() const {
    if (cancelled_.load(std::memory_order_relaxed)) return true;
    if (!gone_ || !gone_()) return false;
    cancelled_.store(true, std::memory_order_relaxed);
    return true;
  }

 private:
  const std::function<bool()> gone_;
  mutable std::atomic<bool> cancelled_{false};
};

// The error of work that stopped because it was cancelled; compared by identity.
const Error& CancelledError();

}  // namespace core::util
