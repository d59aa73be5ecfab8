// RpcService: the implementation of the RPC service Service. One instance lives for the
// process. It serves the two subscriptions (a heartbeat every second and the compression
// progress stream) and turns the task manager's compression events into progress messages.
// The task calls answer "not implemented" until they are built. Callable from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "rpc.pb.h"
#include "rpc/grpc_web_call.h"
#include "rpc/grpc_web_server.h"
#include "rpc/progress_slot.h"
#include "util/error.h"

namespace core::rpc {

class RpcService {
 public:
  // Holds the stream in the progress slot until the client goes away, then empties the slot
  // if it still holds this call's stream. Sends nothing itself. Always returns no error.
  util::Error CompressProgress(const EmptyRequest& request,
                               ServerStream<CompressProgressResponse>& stream);

  // Sends a Tick with the wall clock in whole seconds one second after the call starts and
  // every second after that, until the client goes away. Always returns no error.
  util::Error SubscribeTick(const EmptyRequest& request, ServerStream<Tick>& stream);

  // The task manager's compression events, sent on the progress stream if one is open.
  // Called from compression threads, several at once; never blocks on anything but the
  // slot's lock and the send.
  void onCompressStart(uint64_t id);
  void onCompressSuccess(uint64_t id, int64_t compressedSize);
  // The error's text is repaired to valid UTF-8 first.
  void onCompressFailed(uint64_t id, const util::Error& err);

  // The seven methods of Service at "/Service/<name>", bound to this instance, which must
  // outlive the server that uses them.
  std::vector<Method> Methods();

 private:
  ProgressSlot progress_;
};

}  // namespace core::rpc
