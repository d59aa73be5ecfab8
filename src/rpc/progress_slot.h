// The one progress stream slot: the stream of the newest CompressProgress call, or none.
// One lock covers filling, emptying and every send, so a message never goes to a stream
// whose call has ended and two messages never overlap on the wire. Callable from any thread.
#pragma once

#include "rpc.pb.h"
#include "rpc/grpc_web_call.h"
#include "util/mutex.h"

namespace core::rpc {

class ProgressSlot {
 public:
  using Stream = ServerStream<CompressProgressResponse>;

  // Puts `stream` into the slot, replacing whatever it held: the last caller wins.
  void Fill(Stream* stream);

  // Empties the slot, but only while it still holds `stream`: a call that has been replaced
  // must not silence the newer one. After this returns, the slot never touches `stream`.
  void Release(Stream* stream);

  // Sends `message` on the held stream; nothing when the slot is empty. The outcome of the
  // send is not looked at: a client that went away just misses the event.
  void Send(const CompressProgressResponse& message);

 private:
  util::Mutex mu_;
  Stream* stream_ GUARDED_BY(mu_) = nullptr;
};

}  // namespace core::rpc
