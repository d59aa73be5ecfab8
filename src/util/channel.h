// Channel<T>: a hand-over between threads with no buffer. Put waits until a taker has taken the
// value; Take waits for the next value and returns nothing once the channel is closed and no
// value is on offer. Any number of putters and takers; all members are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::util {

template <typename T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Offers `value` and waits until a taker took it (true). Returns false without handing it
  // over when the channel is closed before or while waiting: a closed channel has no takers
  // left to wait for, so a putter never blocks for good.
  bool Put(T value) {
    MutexLock lock(&mu_);
    while (slot_.has_value() && !closed_) changed_.Wait();
    if (closed_) return false;
    slot_.emplace(std::move(value));
    const uint64_t mine = ++offered_;
    changed_.SignalAll();
    while (taken_ < mine && !closed_) changed_.Wait();
    if (taken_ >= mine) return true;
    slot_.reset();  // closed while on offer: withdrawn
    changed_.SignalAll();
    return false;
  }

  // The next value, waiting for a putter; nullopt once the channel is closed and nothing is on
  // offer.
  std::optional<T> Take() {
    MutexLock lock(&mu_);
    while (!slot_.has_value() && !closed_) changed_.Wait();
    if (!slot_.has_value()) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    ++taken_;
    changed_.SignalAll();
    return value;
  }

  // Ends the hand-over: waiting and later takes return nullopt, waiting and later puts false.
  // Closing twice is harmless.
  void Close() {
    MutexLock lock(&mu_);
    closed_ = true;
    changed_.SignalAll();
  }

  bool IsClosed() const {
    MutexLock lock(&mu_);
    return closed_;
  }

 private:
  mutable Mutex mu_;
  CondVar changed_{&mu_};
  std::optional<T> slot_ GUARDED_BY(mu_);
  uint64_t offered_ GUARDED_BY(mu_) = 0;
  uint64_t taken_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace core::util
