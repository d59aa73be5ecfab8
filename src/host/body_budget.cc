#include "host/body_budget.h"

namespace core::host {

BodyBudget::Lease::~Lease() { Release(); }

void BodyBudget::Lease::Release() {
  if (bytes_ > 0) budget_->give(bytes_);
  bytes_ = 0;
}

bool BodyBudget::Lease::GrowTo(size_t bytes, std::chrono::steady_clock::time_point deadline) {
  if (bytes <= bytes_) return true;
  if (!budget_->take(bytes - bytes_, deadline)) return false;
  bytes_ = bytes;
  return true;
}

size_t BodyBudget::InUse() const {
  util::MutexLock lock(&mu_);
  return used_;
}

bool BodyBudget::take(size_t bytes, std::chrono::steady_clock::time_point deadline) {
  if (bytes > total_) return false;
  util::MutexLock lock(&mu_);
  while (total_ - used_ < bytes) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    freed_.WaitFor(deadline - now);
  }
  used_ += bytes;
  return true;
}

void BodyBudget::give(size_t bytes) {
  {
    util::MutexLock lock(&mu_);
    used_ -= bytes;
  }
  freed_.SignalAll();
}

}  // namespace core::host
