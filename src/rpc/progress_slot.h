// The one progress stream slot: the feed of the newest CompressProgress call, or none. One
// short lock covers filling, emptying and handing an event to the feed, so an event never
// goes to a feed whose call has ended. Handing over never waits for the client (see
// progress_feed.h); a feed that has been cut off leaves the slot at once. Callable from any
// thread.
#pragma once

#include "rpc.pb.h"
#include "rpc/progress_feed.h"
#include "util/mutex.h"

namespace core::rpc {

class ProgressSlot {
 public:
  // Puts `feed` into the slot, replacing whatever it held: the last caller wins.
  void Fill(ProgressFeed* feed);

  // Empties the slot, but only while it still holds `feed`: a call that has been replaced
  // must not silence the newer one. After this returns, the slot never touches `feed`.
  void Release(ProgressFeed* feed);

  // Hands `message` to the held feed; nothing when the slot is empty. A client that went
  // away just misses the event.
  void Send(const CompressProgressResponse& message);

 private:
  util::Mutex mu_;
  ProgressFeed* feed_ GUARDED_BY(mu_) = nullptr;
};

}  // namespace core::rpc
