// One budget for the request bodies that all connections hold in memory at once. A connection
// grows its lease before each read of a body by what that read may bring, so a lease counts
// the bytes received (and one read ahead), never the length a client merely declares; a lease
// that would overdraw the budget waits until others give theirs back, up to a deadline. So
// many slow clients cost at most the budget, however many connections they open or however
// large the bodies they announce.
// Callable from any thread; a Lease belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::host {

class BodyBudget {
 public:
  explicit BodyBudget(size_t total) : total_(total) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // A share of the budget, given back when the lease is destroyed.
  class Lease {
   public:
    explicit Lease(BodyBudget* budget) : budget_(budget) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    // Grows the share to `bytes` in all, waiting until `deadline` for room. False when the
    // room did not come in time, or at once when `bytes` is more than the whole budget; the
    // share is then unchanged. Also false, with GaveWay() true, when this lease holds part of
    // a body, every other body being read waits for room too and this one has waited
    // longest: no room can come from them, so the first that found none gives way (its
    // connection is refused and Release gives its share back) rather than all waiting out
    // their deadlines.
    bool GrowTo(size_t bytes, std::chrono::steady_clock::time_point deadline);
    // The body is read whole: the lease no longer waits for room, whatever it holds.
    void Done();
    // Gives the whole share back at once (a refused body's bytes, before its answer).
    void Release();
    bool GaveWay() const { return state_ == State::kGaveWay; }
    size_t bytes() const { return bytes_; }

   private:
    enum class State { kIdle, kReading, kDone, kGaveWay };
    BodyBudget* const budget_;
    size_t bytes_ = 0;
    State state_ = State::kIdle;
  };

  size_t total() const { return total_; }
  size_t InUse() const EXCLUDES(mu_);

 private:
  enum class Take { kTaken, kTimedOut, kGaveWay };
  Take take(size_t bytes, bool reading, std::chrono::steady_clock::time_point deadline)
      EXCLUDES(mu_);
  void give(size_t bytes, bool reading, bool gaveWay) EXCLUDES(mu_);
  void doneReading() EXCLUDES(mu_);

  const size_t total_;
  mutable util::Mutex mu_;
  util::CondVar freed_{&mu_};
  size_t used_ GUARDED_BY(mu_) = 0;
  // Leases holding part of a body still being read, those of them waiting for room, and
  // those that gave way and have not given their share back yet.
  size_t reading_ GUARDED_BY(mu_) = 0;
  std::set<uint64_t> waitingReaders_ GUARDED_BY(mu_);  // by ticket: the first came first
  uint64_t nextTicket_ GUARDED_BY(mu_) = 0;
  size_t givingBack_ GUARDED_BY(mu_) = 0;
};

}  // namespace core::host
