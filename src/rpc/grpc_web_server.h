// The gRPC-Web server: routes a call by its path to a method handler, decodes the request
// message, runs the handler and ends the call with its status. Knows nothing of HTTP
// libraries: the host hands it the path, the content type, the body and a Transport.
#pragma once

#include <google/protobuf/message_lite.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/grpc_web.h"
#include "rpc/grpc_web_call.h"
#include "rpc/transport.h"
#include "util/error.h"

namespace core::rpc {

// Runs one call on its decoded request bytes; sends any messages through `call` and returns
// the status the call ends with.
using MethodHandler = std::function<Status(std::string_view request, GrpcWebCall& call)>;

struct Method {
  std::string path;       // "/Service/" and the method name
  MethodHandler handler;  // empty: known but not served, answered with kUnimplemented
};

// A unary method: `fn` gets the context and the request and returns the answer; an error
// ends the call with kUnknown and the error's text, and no answer is sent.
template <typename Req, typename Resp>
MethodHandler UnaryHandler(std::function<util::Result<Resp>(CallContext&, const Req&)> fn);

// A server-streaming method: `fn` sends through the stream; the call ends when it returns,
// with kUnknown and the error's text when it returns an error.
template <typename Req, typename Resp>
MethodHandler StreamHandler(std::function<util::Error(const Req&, ServerStream<Resp>&)> fn);

class GrpcWebServer {
 public:
  explicit GrpcWebServer(std::vector<Method> methods) : methods_(std::move(methods)) {}

  // Serves one call whose whole body has been read. `responseHeaders` go out with the
  // response. Blocks for as long as the handler runs (a stream: until the client leaves).
  void Serve(std::string_view path, std::string_view contentType, std::string_view body,
             Headers responseHeaders, Transport& transport) const;

  // Answers a call whose body was over the host's body limit, so it was never read.
  static void RefuseOversized(std::string_view contentType, Headers responseHeaders,
                              Transport& transport);

 private:
  std::vector<Method> methods_;
};

namespace internal {
// Parses `bytes` into `message`; false when they are not a valid encoding (including a string
// that is not UTF-8).
bool ParseRequest(std::string_view bytes, google::protobuf::MessageLite* message);
Status HandlerError(const util::Error& err);
}  // namespace internal

template <typename Req, typename Resp>
MethodHandler UnaryHandler(std::function<util::Result<Resp>(CallContext&, const Req&)> fn) {
  return [fn = std::move(fn)](std::string_view bytes, GrpcWebCall& call) -> Status {
    Req request;
    if (!internal::ParseRequest(bytes, &request)) {
      return {StatusCode::kInternal, "cannot decode request message " + request.GetTypeName()};
    }
    util::Result<Resp> result = fn(call.Context(), request);
    if (result.err) return internal::HandlerError(result.err);
    if (util::Error err = call.SetAnswer(result.value)) return internal::HandlerError(err);
    return {};
  };
}

template <typename Req, typename Resp>
MethodHandler StreamHandler(std::function<util::Error(const Req&, ServerStream<Resp>&)> fn) {
  return [fn = std::move(fn)](std::string_view bytes, GrpcWebCall& call) -> Status {
    Req request;
    if (!internal::ParseRequest(bytes, &request)) {
      return {StatusCode::kInternal, "cannot decode request message " + request.GetTypeName()};
    }
    CallStream<Resp> stream(&call);
    if (util::Error err = fn(request, stream)) return internal::HandlerError(err);
    return {};
  };
}

}  // namespace core::rpc
