// RpcService: the implementation of the RPC service Service. One instance lives for the
// process. It serves the subscriptions (a heartbeat every second, and the one-slot compression
// progress stream and the progress stream every caller gets, both held by its ProgressEvents),
// and the task calls over its task manager (task_calls.h) and the list of images
// (list_call.h). Callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/busy_paths.h"
#include "rpc.pb.h"
#include "rpc/grpc_web_call.h"
#include "rpc/grpc_web_server.h"
#include "rpc/options_wire.h"
#include "rpc/progress_events.h"
#include "task/score_keeper.h"
#include "task/task_manager.h"
#include "util/error.h"

namespace core::rpc {

class RpcService {
 public:
  // The task calls go to `manager`, their options completed by `defaults`; the progress
  // streams are served by `events`, the manager's listener. Both must outlive the service.
  // CompressSync registers its input in `paths`, the registry the manager's images share (not
  // null).
  // Score is answered from `scores` (must outlive the service too); without it, each id gets
  // the error "scoring is off".
  RpcService(task::taskManager& manager, ProgressEvents& events,
             std::shared_ptr<engine::PathRegistry> paths, OptionDefaults defaults = {},
             task::ScoreKeeper* scores = nullptr);

  // The one-slot progress stream (ProgressEvents::ServeSlot). Always returns no error.
  util::Error CompressProgress(const EmptyRequest& request,
                               ServerStream<CompressProgressResponse>& stream);

  // The progress stream of every caller (ProgressEvents::ServeWatcher). Always returns no
  // error.
  util::Error WatchProgress(const EmptyRequest& request,
                            ServerStream<CompressProgressResponse>& stream);

  // Sends a Tick with the wall clock in whole seconds one second after the call starts and
  // every second after that, until the client goes away. Always returns no error.
  util::Error SubscribeTick(const EmptyRequest& request, ServerStream<Tick>& stream);

  // The task calls; see task_calls.h.
  util::Result<SuccessResponse> Compress(CallContext& context, const CompressRequest& request);
  util::Result<SuccessResponse> Restore(CallContext& context, const IdsRequest& request);
  util::Result<SuccessResponse> Remove(CallContext& context, const IdsRequest& request);
  util::Result<CompressSyncResponse> CompressSync(CallContext& context,
                                                  const CompressSyncRequest& request);
  util::Error Include(const IncludeRequest& request, ServerStream<IncludeProgressResponse>& stream);
  // The images with their states; see list_call.h.
  util::Result<ListResponse> List(CallContext& context, const EmptyRequest& request);
  // How close each compressed image looks to its original; see score_call.h.
  util::Result<ScoreResponse> Score(CallContext& context, const IdsRequest& request);

  // This run's id, sent with List; a new random UUID for every service, so for every start.
  const std::string& InstanceId() const { return instanceId_; }

  // The ten methods of Service at "/Service/<name>", bound to this instance, which must
  // outlive the server that uses them.
  std::vector<Method> Methods();

 private:
  task::taskManager& manager_;
  ProgressEvents& events_;
  const std::shared_ptr<engine::PathRegistry> paths_;
  const OptionDefaults defaults_;
  task::ScoreKeeper* const scores_;
  const std::string instanceId_;
};

}  // namespace core::rpc
