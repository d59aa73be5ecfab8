// The front handler sees every request first. It refuses a request whose Host names anything
// but the loopback (403), sends a POST whose content type begins with "application/grpc-web"
// to the gRPC-Web layer with "Access-Control-Allow-Origin" and "Access-Control-Allow-Headers"
// set to "*", and everything else to the router. Callable from any connection thread.
#pragma once

#include "host/http_types.h"
#include "host/router.h"
#include "rpc/grpc_web_server.h"

namespace core::host {

class FrontHandler {
 public:
  // Both must outlive the handler.
  FrontHandler(const rpc::GrpcWebServer* rpc, const Router* router) : rpc_(rpc), router_(router) {}

  // Handles a request whose body has been read whole. Blocks while a stream lasts.
  void Handle(const HttpRequest& request, Responder& responder) const;

  // Answers a request whose body is over the server's limit and was not read: a gRPC-Web call
  // gets grpc-status 8, anything else 413. `request` has the head only.
  void HandleOversized(const HttpRequest& request, Responder& responder) const;

  static bool IsGrpcWebCall(const HttpRequest& request);

 private:
  // Answers 403 and returns true when the request's Host is not a loopback name.
  bool RefuseForeignHost(const HttpRequest& request, Responder& responder) const;

  const rpc::GrpcWebServer* rpc_;
  const Router* router_;
};

}  // namespace core::host
