// The one handle that ends a running piece of work: its caller gives it up (a synchronous call
// whose client has gone away, a shutdown) or its deadline passes. The token travels with the
// tool runner the work is given (imaging/execute.h); the work asks Cancelled() at the points
// where it can stop cleanly: before each step of a search, and while a tool runs (which ends
// the tool). Callable from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "util/error.h"

namespace core::util {

class CancelToken {
 public:
  using Clock = std::chrono::steady_clock;

  CancelToken() = default;
  // `gone` is asked by each Cancelled() until it first answers true; it must be callable from
  // any thread and cheap (a check, never a wait).
  explicit CancelToken(std::function<bool()> gone) : gone_(std::move(gone)) {}
  // Cancelled once `deadline` has passed (nothing when it is absent), or by Cancel().
  explicit CancelToken(std::optional<Clock::time_point> deadline) : deadline_(deadline) {}
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // From now on Cancelled() is true.
  void Cancel() { end(kCancelled); }

  // Whether the work should stop. Once true, true for good.
  bool Cancelled() const {
    if (state_.load(std::memory_order_relaxed) != kRunning) return true;
    if (deadline_ && Clock::now() >= *deadline_) {
      end(kTimedOut);
      return true;
    }
    if (!gone_ || !gone_()) return false;
    end(kCancelled);
    return true;
  }

  // Cancelled because the deadline passed first, before any other reason.
  bool TimedOut() const {
    (void)Cancelled();
    return state_.load(std::memory_order_relaxed) == kTimedOut;
  }

 private:
  enum State { kRunning, kCancelled, kTimedOut };
  // The first reason stays.
  void end(State why) const {
    State running = kRunning;
    state_.compare_exchange_strong(running, why, std::memory_order_relaxed);
  }

  const std::function<bool()> gone_;
  const std::optional<Clock::time_point> deadline_;
  mutable std::atomic<State> state_{kRunning};
};

// The error of work that stopped because it was cancelled; compared by identity.
const Error& CancelledError();

}  // namespace core::util
