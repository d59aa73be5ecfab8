// One gRPC-Web call on the response side: sends messages as frames, flushed one by one, and
// ends the call with its status, as a trailer frame or, when no message went out, in the
// HTTP headers of an empty response. A unary answer is held and leaves with its status in one
// write, so that no client waits for the acknowledgement of a partial answer.
// ServerStream is the typed face a stream handler sees.
#pragma once

#include <google/protobuf/message_lite.h>

#include <optional>
#include <string>

#include "rpc/grpc_web.h"
#include "rpc/transport.h"
#include "util/error.h"
#include "util/mutex.h"

namespace core::rpc {

// The typed stream of a server-streaming call, as its handler and the progress slot see it.
template <typename T>
class ServerStream {
 public:
  virtual ~ServerStream() = default;
  // Sends one message; an error once the client is gone or the call has ended.
  virtual util::Error Send(const T& message) = 0;
  // Done when the client has gone away.
  virtual CallContext& Context() = 0;
};

class GrpcWebCall {
 public:
  // `transport` must outlive the call. `responseHeaders` are headers chosen before the layer
  // (the front's cross-origin ones); the call adds its own and echoes `contentType`.
  GrpcWebCall(Transport* transport, WireMode mode, std::string contentType,
              Headers responseHeaders);

  // Sends `message` as one frame, the response headers first if they have not gone out.
  // Safe from several threads; sends never overlap.
  util::Error SendMessage(const google::protobuf::MessageLite& message);

  // Keeps `message` as the call's one answer; it goes out with the status at Finish, the
  // whole response in one write. Sent at once instead when a message has already gone out.
  util::Error SetAnswer(const google::protobuf::MessageLite& message);

  // Ends the call. Called once, after the handler has returned; later sends fail.
  void Finish(const Status& status);

  CallContext& Context() { return transport_->Context(); }

 private:
  // The headers of the response, with the status among them for a call that ends before
  // any message, and the list of their names for the client's script.
  Headers BuildHeaders(const Status* trailersOnly) const;
  bool WriteBody(const std::string& frame) REQUIRES(mu_);
  // `frame` as it goes on the wire: in text mode every frame is its own padded base64 piece,
  // so that it can be flushed alone.
  std::string Wire(const std::string& frame) const;

  Transport* const transport_;
  const WireMode mode_;
  const std::string contentType_;
  const Headers baseHeaders_;

  util::Mutex mu_;
  bool headersSent_ GUARDED_BY(mu_) = false;
  bool finished_ GUARDED_BY(mu_) = false;
  bool broken_ GUARDED_BY(mu_) = false;
  std::optional<std::string> answer_ GUARDED_BY(mu_);  // the held frame of SetAnswer
};

// The ServerStream of a real call.
template <typename T>
class CallStream final : public ServerStream<T> {
 public:
  explicit CallStream(GrpcWebCall* call) : call_(call) {}
  util::Error Send(const T& message) override { return call_->SendMessage(message); }
  CallContext& Context() override { return call_->Context(); }

 private:
  GrpcWebCall* const call_;
};

}  // namespace core::rpc
