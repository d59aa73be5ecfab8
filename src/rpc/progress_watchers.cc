/*
 * Fans events out to borrowed feeds under one lock.
 */
#include "rpc/progress_watchers.h"

#include <algorithm>

namespace core::rpc {

void ProgressWatchers::Add(ProgressFeed* feed) {
  util::MutexLock lock(&mu_);
  feeds_.push_back(feed);
}

void ProgressWatchers::Remove(ProgressFeed* feed) {
  util::MutexLock lock(&mu_);
  // Does nothing when Send has already dropped the feed.
  std::erase(feeds_, feed);
}

void ProgressWatchers::Send(const CompressProgressResponse& message) {
  util::MutexLock lock(&mu_);
  // The predicate does the delivery: it runs once per feed, and a refusal erases that feed.
  std::erase_if(feeds_, [&message](ProgressFeed* feed) { return !feed->Offer(message); });
}

}  // namespace core::rpc
