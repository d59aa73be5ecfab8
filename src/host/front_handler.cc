/*
 * Routes each request in two steps: the Host check, which may answer 403 itself, then the choice
 * between the RPC layer and plain HTTP. Both entry points keep this order, so a foreign host gets
 * the same 403 whether or not its body was read.
 */
#include "host/front_handler.h"

#include "host/host_check.h"

namespace core::host {
namespace {

const rpc::Headers kCrossOriginHeaders = {{"Access-Control-Allow-Origin", "*"},
                                          {"Access-Control-Allow-Headers", "*"}};

}  // namespace

bool FrontHandler::IsGrpcWebCall(const HttpRequest& request) {
  if (request.method != "POST") return false;
  const std::string* type = rpc::FindHeader(request.headers, "Content-Type");
  // The prefix covers the "-text" and "+proto" forms; plain "application/grpc" is too short to
  // match.
  return type != nullptr && type->starts_with("application/grpc-web");
}

bool FrontHandler::RefuseForeignHost(const HttpRequest& request, Responder& responder) const {
  for (const rpc::Header& h : request.headers) {
    // Every Host header counts; an empty one names no host, as a missing one.
    if (!rpc::SameHeaderName(h.name, "Host")) continue;
    // A good value only moves on to the next header: "localhost:8080" followed by "evil.com" is
    // still refused.
    if (h.value.empty() || IsLoopbackHost(h.value)) continue;
    LogRequest(request, 403, {}, {"host not allowed: " + h.value});
    responder.Respond({403, {{"Content-Type", "text/plain; charset=utf-8"}}, "403 forbidden"});
    return true;
  }
  return false;
}

void FrontHandler::Handle(const HttpRequest& request, Responder& responder) const {
  if (RefuseForeignHost(request, responder)) return;
  if (IsGrpcWebCall(request)) {
    // The dereference relies on IsGrpcWebCall, which returns true only when this header exists.
    rpc_->Serve(request.path, *rpc::FindHeader(request.headers, "Content-Type"), request.body,
                kCrossOriginHeaders, responder);
    return;
  }
  responder.Respond(router_->Handle(request));
}

void FrontHandler::HandleOversized(const HttpRequest& request, Responder& responder) const {
  if (RefuseForeignHost(request, responder)) return;
  if (IsGrpcWebCall(request)) {
    // Static call: the refusal needs the content type, not the server object.
    rpc::GrpcWebServer::RefuseOversized(*rpc::FindHeader(request.headers, "Content-Type"),
                                        kCrossOriginHeaders, responder);
    return;
  }
  LogRequest(request, 413, {}, {"request body too large"});
  responder.Respond(
      {413, {{"Content-Type", "text/plain; charset=utf-8"}}, "413 request body too large"});
}

}  // namespace core::host
