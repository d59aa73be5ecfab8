/*
 * Takes one call from its raw body to its final status. Serve builds the call object, then picks
 * the method, unwraps the request and runs the handler inside a lambda, so that an early return or
 * a std::exception becomes a Status and a single Finish sends it. RefuseOversized ends a call
 * through the same Finish without looking for a method.
 */
#include "rpc/grpc_web_server.h"

#include <exception>
#include <optional>

#include "util/log.h"

namespace core::rpc {

namespace internal {

bool ParseRequest(std::string_view bytes, google::protobuf::MessageLite* message) {
  return message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

Status HandlerError(const util::Error& err) { return {StatusCode::kUnknown, err.Text()}; }

}  // namespace internal

void GrpcWebServer::Serve(std::string_view path, std::string_view contentType,
                          std::string_view body, Headers responseHeaders,
                          Transport& transport) const {
  std::optional<WireMode> mode = ParseContentType(contentType);
  // Built before the content type is checked, because a refusal also needs a call to carry its
  // status; for an unknown type the mode falls back to binary.
  GrpcWebCall call(&transport, mode.value_or(WireMode::kBinary), std::string(contentType),
                   std::move(responseHeaders));
  Status status = [&]() -> Status {
    if (!mode)
      return {StatusCode::kInternal, "unsupported content type " + std::string(contentType)};
    const Method* method = nullptr;
    // There is no break, so of two entries with the same path the last one wins.
    for (const Method& m : methods_) {
      if (m.path == path) method = &m;
    }
    if (method == nullptr)
      return {StatusCode::kUnimplemented, "unknown method " + std::string(path)};
    if (!method->handler) {
      return {StatusCode::kUnimplemented, "method " + std::string(path) + " is not implemented"};
    }
    // The handler gets a view of this string, which is gone once the lambda returns, so a handler
    // must not keep the view.
    std::string request;
    if (Status decoded = DecodeRequestBody(*mode, body, &request); !decoded.ok()) return decoded;
    try {
      return method->handler(request, call);
    } catch (const std::exception& e) {
      // A handler must not take the connection down; the client gets the failure instead.
      util::LogError("rpc {} failed: {}", path, e.what());
      return {StatusCode::kInternal, e.what()};
    }
  }();
  util::LogDebug("rpc {} ended with status {}", path, static_cast<int>(status.code));
  call.Finish(status);
}

void GrpcWebServer::RefuseOversized(std::string_view contentType, Headers responseHeaders,
                                    Transport& transport) {
  GrpcWebCall call(&transport, ParseContentType(contentType).value_or(WireMode::kBinary),
                   std::string(contentType), std::move(responseHeaders));
  call.Finish({StatusCode::kResourceExhausted, "request body over the size limit"});
}

}  // namespace core::rpc
