/*
 * Guards one borrowed feed pointer with a lock. Offer runs under that lock, so Release waits for a
 * delivery in progress.
 */
#include "rpc/progress_slot.h"

namespace core::rpc {

void ProgressSlot::Fill(ProgressFeed* feed) {
  util::MutexLock lock(&mu_);
  feed_ = feed;
}

void ProgressSlot::Release(ProgressFeed* feed) {
  util::MutexLock lock(&mu_);
  if (feed_ == feed) feed_ = nullptr;
}

void ProgressSlot::Send(const CompressProgressResponse& message) {
  util::MutexLock lock(&mu_);
  // A cut-off feed is forgotten here; its own later Release then matches nothing.
  if (feed_ != nullptr && !feed_->Offer(message)) feed_ = nullptr;
}

}  // namespace core::rpc
