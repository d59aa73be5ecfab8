// ProgressFeed: the progress events on their way to one open stream. Compression threads hand
// each event in with Offer, which never waits for the client: the feed queues it, and the
// call's own thread writes the queue out in order with Pump. A client that stops reading
// costs only its own call: once `capacity` events wait unsent, the feed is cut off, the
// call's connection is closed (so a write blocked on it returns) and later events are refused.
#pragma once

#include <cstddef>
#include <deque>

#include "rpc.pb.h"
#include "rpc/grpc_web_call.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::rpc {

class ProgressFeed {
 public:
  using Stream = ServerStream<CompressProgressResponse>;

  // Events a client may fall behind by, beyond what the socket buffers hold, before it is
  // cut off: a page that reads at all keeps up with a few events per compression.
  static constexpr size_t kDefaultCapacity = 1024;

  // `stream` must outlive the feed.
  explicit ProgressFeed(Stream* stream, size_t capacity = kDefaultCapacity)
      : stream_(stream), capacity_(capacity) {}
  ProgressFeed(const ProgressFeed&) = delete;
  ProgressFeed& operator=(const ProgressFeed&) = delete;

  // Queues `message` for the stream; false when the feed is cut off. Any thread; never blocks
  // on the client.
  bool Offer(const CompressProgressResponse& message) EXCLUDES(mu_);

  // Writes queued events in order until the client goes away, a write fails or the feed is
  // cut off; events queued before the client went away are still written. Run by the call's
  // own thread, once.
  void Pump() EXCLUDES(mu_);

  bool CutOff() const EXCLUDES(mu_);

 private:
  // Takes the queued events; with `wait`, waits a short while for one when none is queued.
  std::deque<CompressProgressResponse> Take(bool wait) EXCLUDES(mu_);
  // Writes `events`; false when a write failed.
  bool Write(const std::deque<CompressProgressResponse>& events);

  Stream* const stream_;
  const size_t capacity_;
  mutable util::Mutex mu_;
  util::CondVar queued_{&mu_};
  std::deque<CompressProgressResponse> queue_ GUARDED_BY(mu_);
  bool cut_ GUARDED_BY(mu_) = false;
};

}  // namespace core::rpc
