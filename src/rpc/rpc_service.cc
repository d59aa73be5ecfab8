/*
 * Answers the RPC methods and lists them for a server. Unary methods return one message, while the
 * progress and tick streams hold their calling thread until the stream ends. The task calls go on
 * to the manager and the progress streams to events_; only the tick loop and the answer given
 * without a score keeper are worked out here. Members are set in the constructor and not
 * reassigned, so concurrent calls need no lock of this class.
 */
#include "rpc/rpc_service.h"

#include <chrono>
#include <utility>

#include "engine/temp_name.h"
#include "rpc/list_call.h"
#include "rpc/score_call.h"
#include "rpc/task_calls.h"
#include "util/cancel_token.h"
#include "util/log.h"
#include "util/utf8.h"

namespace core::rpc {

RpcService::RpcService(task::taskManager& manager, ProgressEvents& events,
                       std::shared_ptr<engine::PathRegistry> paths, OptionDefaults defaults,
                       task::ScoreKeeper* scores)
    : manager_(manager),
      events_(events),
      paths_(std::move(paths)),
      defaults_(defaults),
      scores_(scores),
      instanceId_(engine::NewUuid()) {}

util::Error RpcService::CompressProgress(const EmptyRequest&,
                                         ServerStream<CompressProgressResponse>& stream) {
  // Blocks for the life of the stream. A client that left, a failed write and a cut-off feed all
  // end it the same way, with an empty error.
  events_.ServeSlot(stream);
  return {};
}

util::Error RpcService::WatchProgress(const EmptyRequest&,
                                      ServerStream<CompressProgressResponse>& stream) {
  events_.ServeWatcher(stream);
  return {};
}

util::Error RpcService::SubscribeTick(const EmptyRequest&, ServerStream<Tick>& stream) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::seconds kPeriod{1};
  // Deadlines use the steady clock, so setting the system time shifts the timestamps sent but not
  // the pace of the ticks.
  Clock::time_point next = Clock::now() + kPeriod;
  // WaitDone returns true once the client is gone and false when the deadline passes first, so
  // each pass of the loop sends one tick.
  while (!stream.Context().WaitDone(next)) {
    Tick tick;
    tick.set_timestamp(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    stream.Send(tick).IgnoreError();  // dropped: a client that left ends the loop at WaitDone
    // Steps from the old deadline, not from the current time, so small delays don't add up. If the
    // tick due at 5 s is held up until 7.3 s, next goes to 6, then through 7 to 8: the ticks for 6
    // and 7 are dropped and the rhythm stays on whole periods.
    next += kPeriod;
    // A send that was held up drops the ticks it missed instead of sending a burst.
    Clock::time_point now = Clock::now();
    while (next <= now) next += kPeriod;
  }
  return {};
}

util::Result<SuccessResponse> RpcService::Compress(CallContext&, const CompressRequest& request) {
  // The second member is an empty error, so at the RPC level this call succeeds; what CompressCall
  // has to report must be in the response itself. Restore, Remove and List are built the same way.
  return {CompressCall(manager_, request, defaults_), {}};
}

util::Result<SuccessResponse> RpcService::Restore(CallContext&, const IdsRequest& request) {
  return {RestoreCall(manager_, request), {}};
}

util::Result<SuccessResponse> RpcService::Remove(CallContext&, const IdsRequest& request) {
  return {RemoveCall(manager_, request), {}};
}

util::Result<CompressSyncResponse> RpcService::CompressSync(CallContext& context,
                                                            const CompressSyncRequest& request) {
  // Nobody waits for the answer of a client that has gone away: its tool is stopped, its search
  // makes no further trial, and everything the run made is removed.
  util::CancelToken cancel([&context] { return context.Done(); });
  // The runner gets the token's address and the token refers to the context, so both must stay
  // alive until this call returns.
  util::Result<CompressSyncResponse> result = CompressSyncCall(
      imaging::ToolRunner(manager_.folders().binDir, manager_.folders().toolLimits, &cancel),
      manager_.folders().tempRecords(), *paths_, request, defaults_);
  if (result.err == util::CancelledError()) {
    util::LogError("CompressSync {}: {}", request.path(), result.err.Text());
  }
  return result;
}

util::Error RpcService::Include(const IncludeRequest& request,
                                ServerStream<IncludeProgressResponse>& stream) {
  return IncludeCall(manager_, request, stream);
}

util::Result<ListResponse> RpcService::List(CallContext&, const EmptyRequest&) {
  return {ListCall(manager_, instanceId_), {}};
}

util::Result<ScoreResponse> RpcService::Score(CallContext& context, const IdsRequest& request) {
  // Without a score keeper the call still succeeds, with one entry per requested id in request
  // order. Ids 3, 3 give two entries, and an empty request gives an empty response.
  if (scores_ == nullptr) {
    ScoreResponse response;
    for (uint64_t id : request.ids()) {
      ImageScore* s = response.add_scores();
      s->set_id(id);
      s->set_error("scoring is off");
    }
    return {std::move(response), {}};
  }
  return ScoreCall(*scores_, context, request);
}

// The entries follow the order of the methods in the schema, which the service test compares index
// by index, so a new method belongs at its schema position. The handlers capture this, not a copy
// of the service.
std::vector<Method> RpcService::Methods() {
  return {
      {"/Service/Compress", UnaryHandler<CompressRequest, SuccessResponse>(
                                [this](CallContext& context, const CompressRequest& request) {
                                  return Compress(context, request);
                                })},
      {"/Service/Restore", UnaryHandler<IdsRequest, SuccessResponse>(
                               [this](CallContext& context, const IdsRequest& request) {
                                 return Restore(context, request);
                               })},
      {"/Service/Remove", UnaryHandler<IdsRequest, SuccessResponse>(
                              [this](CallContext& context, const IdsRequest& request) {
                                return Remove(context, request);
                              })},
      {"/Service/CompressSync",
       UnaryHandler<CompressSyncRequest, CompressSyncResponse>(
           [this](CallContext& context, const CompressSyncRequest& request) {
             return CompressSync(context, request);
           })},
      {"/Service/Include",
       StreamHandler<IncludeRequest, IncludeProgressResponse>(
           [this](const IncludeRequest& request, ServerStream<IncludeProgressResponse>& stream) {
             // Stream handlers get no separate context argument; the code they call reaches it
             // through stream.Context().
             return Include(request, stream);
           })},
      {"/Service/CompressProgress",
       StreamHandler<EmptyRequest, CompressProgressResponse>(
           [this](const EmptyRequest& request, ServerStream<CompressProgressResponse>& stream) {
             return CompressProgress(request, stream);
           })},
      {"/Service/SubscribeTick",
       StreamHandler<EmptyRequest, Tick>(
           [this](const EmptyRequest& request, ServerStream<Tick>& stream) {
             return SubscribeTick(request, stream);
           })},
      {"/Service/List", UnaryHandler<EmptyRequest, ListResponse>(
                            [this](CallContext& context, const EmptyRequest& request) {
                              return List(context, request);
                            })},
      {"/Service/WatchProgress",
       StreamHandler<EmptyRequest, CompressProgressResponse>(
           [this](const EmptyRequest& request, ServerStream<CompressProgressResponse>& stream) {
             return WatchProgress(request, stream);
           })},
      {"/Service/Score", UnaryHandler<IdsRequest, ScoreResponse>(
                             [this](CallContext& context, const IdsRequest& request) {
                               return Score(context, request);
                             })},
  };
}

}  // namespace core::rpc
