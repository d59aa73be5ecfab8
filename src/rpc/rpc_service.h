// RpcService: the implementation of the RPC service Service. One instance lives for the
// process. It serves the two subscriptions (a heartbeat every second and the compression
// progress stream), turns the task manager's compression events into progress messages, and
// serves the task calls over the task manager (task_calls.h). Callable from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "rpc.pb.h"
#include "rpc/grpc_web_call.h"
#include "rpc/grpc_web_server.h"
#include "rpc/progress_slot.h"
#include "task/task_manager.h"
#include "util/error.h"

namespace core::rpc {

class RpcService {
 public:
  // The task calls go to `manager`, or, when it is null, to the process's task::Manager as it
  // is at the time of each call.
  explicit RpcService(task::taskManager* manager = nullptr) : manager_(manager) {}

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

  // The task calls; see task_calls.h.
  util::Result<SuccessResponse> Compress(CallContext& context, const CompressRequest& request);
  util::Result<SuccessResponse> Restore(CallContext& context, const IdsRequest& request);
  util::Result<SuccessResponse> Remove(CallContext& context, const IdsRequest& request);
  util::Result<CompressSyncResponse> CompressSync(CallContext& context,
                                                  const CompressSyncRequest& request);
  util::Error Include(const IncludeRequest& request, ServerStream<IncludeProgressResponse>& stream);

  // The seven methods of Service at "/Service/<name>", bound to this instance, which must
  // outlive the server that uses them.
  std::vector<Method> Methods();

 private:
  task::taskManager& manager() const { return manager_ != nullptr ? *manager_ : *task::Manager; }

  task::taskManager* const manager_;
  ProgressSlot progress_;
};

}  // namespace core::rpc
