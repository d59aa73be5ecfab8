#include "rpc/progress_feed.h"

#include <chrono>
#include <utility>

namespace core::rpc {
namespace {

// How often an idle feed checks whether its client has gone away.
constexpr std::chrono::milliseconds kHangUpPoll{100};

}  // namespace

bool ProgressFeed::Offer(const CompressProgressResponse& message) {
  util::MutexLock lock(&mu_);
  if (cut_) return false;
  if (queue_.size() >= capacity_) {
    cut_ = true;
    queue_.clear();
    queued_.SignalAll();
    // Closing the connection is what frees a write that is blocked on the stalled client.
    stream_->Context().Cancel();
    return false;
  }
  queue_.push_back(message);
  queued_.Signal();
  return true;
}

bool ProgressFeed::CutOff() const {
  util::MutexLock lock(&mu_);
  return cut_;
}

std::deque<CompressProgressResponse> ProgressFeed::Take(bool wait) {
  util::MutexLock lock(&mu_);
  if (wait && queue_.empty() && !cut_) queued_.WaitFor(kHangUpPoll);
  return std::exchange(queue_, {});
}

bool ProgressFeed::Write(const std::deque<CompressProgressResponse>& events) {
  for (const CompressProgressResponse& event : events) {
    if (stream_->Send(event)) return false;
  }
  return true;
}

void ProgressFeed::Pump() {
  for (;;) {
    if (!Write(Take(true)) || CutOff()) return;
    if (stream_->Context().Done()) {
      // Events offered before the client left still go out, in order.
      Write(Take(false));
      return;
    }
  }
}

}  // namespace core::rpc
