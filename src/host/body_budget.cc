/*
 * Accounts for body memory with one counter under `mu_`. A lease's first successful growth makes
 * it a reader, later growths take only the increase, and Done or Release ends the reading. Threads
 * without room sleep on `freed_` and look again whenever a share comes back or the set of readers
 * changes.
 */
#include "host/body_budget.h"

namespace core::host {

BodyBudget::Lease::~Lease() { Release(); }

bool BodyBudget::Lease::GrowTo(size_t bytes, std::chrono::steady_clock::time_point deadline) {
  if (bytes <= bytes_) return true;
  if (state_ == State::kDone || state_ == State::kGaveWay) return false;
  switch (budget_->take(bytes - bytes_, state_ == State::kReading, deadline)) {
    case Take::kTaken:
      bytes_ = bytes;
      state_ = State::kReading;
      return true;
    case Take::kGaveWay:
      state_ = State::kGaveWay;
      return false;
    case Take::kTimedOut:
      return false;
  }
  return false;
}

void BodyBudget::Lease::Done() {
  // `reading_` must drop once per reader, so a second Done, or one on an idle lease, leaves it
  // alone.
  if (state_ == State::kReading) budget_->doneReading();
  if (state_ != State::kGaveWay) state_ = State::kDone;
}

void BodyBudget::Lease::Release() {
  if (bytes_ > 0 || state_ == State::kGaveWay) {
    budget_->give(bytes_, state_ == State::kReading, state_ == State::kGaveWay);
  }
  bytes_ = 0;
  state_ = State::kIdle;
}

size_t BodyBudget::InUse() const {
  util::MutexLock lock(&mu_);
  return used_;
}

BodyBudget::Take BodyBudget::take(size_t bytes, bool reading,
                                  std::chrono::steady_clock::time_point deadline) {
  if (bytes > total_) return Take::kTimedOut;
  util::MutexLock lock(&mu_);
  // `used_` never exceeds `total_`, so the subtraction cannot wrap, while `used_ + bytes` could.
  if (total_ - used_ >= bytes) {
    if (!reading) ++reading_;
    used_ += bytes;
    return Take::kTaken;
  }
  const uint64_t ticket = nextTicket_++;
  if (reading) {
    waitingReaders_.insert(ticket);
    freed_.SignalAll();  // the others waiting look again: this may be the last reader
  }
  Take outcome = Take::kTimedOut;
  while (total_ - used_ < bytes) {
    // With 100 in all and 90 used, readers with tickets 0 and 1 ask for 30 and 15: both readers
    // wait, so ticket 0 gives way. Until its share is back `givingBack_` is 1, which keeps ticket
    // 1 waiting instead of giving way too.
    if (reading && waitingReaders_.size() == reading_ && givingBack_ == 0 &&
        *waitingReaders_.begin() == ticket) {
      outcome = Take::kGaveWay;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    freed_.WaitFor(deadline - now);
  }
  if (reading) waitingReaders_.erase(ticket);
  if (total_ - used_ >= bytes && outcome != Take::kGaveWay) {
    if (!reading) ++reading_;
    used_ += bytes;
    return Take::kTaken;
  }
  if (outcome == Take::kGaveWay) {
    // It stops counting as a reader here, but its bytes stay in `used_` until Release.
    --reading_;
    ++givingBack_;
  }
  return outcome;
}

void BodyBudget::give(size_t bytes, bool reading, bool gaveWay) {
  {
    util::MutexLock lock(&mu_);
    used_ -= bytes;
    if (reading) --reading_;
    if (gaveWay) --givingBack_;
  }
  freed_.SignalAll();
}

void BodyBudget::doneReading() {
  {
    util::MutexLock lock(&mu_);
    --reading_;
  }
  freed_.SignalAll();  // a waiting reader may now be the last
}

}  // namespace core::host
