// The feeds of every open WatchProgress call: each event goes to all of them, in the order
// the events are sent. One short lock covers adding, removing and handing an event over, so
// an event never goes to a feed whose call has ended; handing over never waits for a client
// (see progress_feed.h), and a feed that has been cut off is dropped at once. Callable from
// any thread.
#pragma once

#include <vector>

#include "rpc.pb.h"
#include "rpc/progress_feed.h"
#include "util/mutex.h"

namespace core::rpc {

class ProgressWatchers {
 public:
  void Add(ProgressFeed* feed);
  // After this returns, no event reaches `feed`.
  void Remove(ProgressFeed* feed);
  void Send(const CompressProgressResponse& message);

 private:
  util::Mutex mu_;
  std::vector<ProgressFeed*> feeds_ GUARDED_BY(mu_);
};

}  // namespace core::rpc
