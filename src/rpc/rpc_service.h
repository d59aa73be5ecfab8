// RpcService: the implementation of the RPC service Service. One instance lives for the
// process. It serves the subscriptions (a heartbeat every second, the one-slot compression
// progress stream and the progress stream every caller gets), turns the task manager's
// compression events into progress messages, and serves the task calls over the task manager
// (task_calls.h) and the list of images (list_call.h). No event ever waits for a client: each
// open stream has its own bounded feed (progress_feed.h). Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc.pb.h"
#include "rpc/grpc_web_call.h"
#include "rpc/grpc_web_server.h"
#include "rpc/progress_slot.h"
#include "rpc/progress_watchers.h"
#include "task/task_manager.h"
#include "util/error.h"

namespace core::rpc {

class RpcService {
 public:
  // The task calls go to `manager`, or, when it is null, to the process's task::Manager as it
  // is at the time of each call.
  explicit RpcService(task::taskManager* manager = nullptr);

  // Holds the stream's feed in the progress slot and writes the events it gets until the
  // client goes away or is cut off, then empties the slot if it still holds this call's feed.
  // Always returns no error.
  util::Error CompressProgress(const EmptyRequest& request,
                               ServerStream<CompressProgressResponse>& stream);

  // Writes every progress event to this call, beside every other WatchProgress call and the
  // slot, until the client goes away or is cut off. Always returns no error.
  util::Error WatchProgress(const EmptyRequest& request,
                            ServerStream<CompressProgressResponse>& stream);

  // Sends a Tick with the wall clock in whole seconds one second after the call starts and
  // every second after that, until the client goes away. Always returns no error.
  util::Error SubscribeTick(const EmptyRequest& request, ServerStream<Tick>& stream);

  // The task manager's compression events, handed to the progress slot's feed and to every
  // watcher's feed. Called from compression threads, several at once; never waits for a
  // client, only for the short locks of the slot and the watchers.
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
  // The images with their states; see list_call.h.
  util::Result<ListResponse> List(CallContext& context, const EmptyRequest& request);

  // This run's id, sent with List; a new random UUID for every service, so for every start.
  const std::string& InstanceId() const { return instanceId_; }

  // The nine methods of Service at "/Service/<name>", bound to this instance, which must
  // outlive the server that uses them.
  std::vector<Method> Methods();

 private:
  task::taskManager& manager() const { return manager_ != nullptr ? *manager_ : *task::Manager; }

  // Sends `message` to the slot and the watchers.
  void Publish(const CompressProgressResponse& message);

  task::taskManager* const manager_;
  const std::string instanceId_;
  ProgressSlot progress_;
  ProgressWatchers watchers_;
};

}  // namespace core::rpc
