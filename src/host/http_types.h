// The HTTP exchange in plain types, so that the front handler, the router and the routes are
// written and tested without the HTTP library; only the server adapts them to it.
#pragma once

#include <string>

#include "rpc/transport.h"

namespace core::host {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: the path and any query
  std::string path;    // the target up to "?"
  std::string query;   // after "?", without it
  rpc::Headers headers;
  std::string body;
  std::string remoteAddress;  // the client's IP address
};

struct HttpResponse {
  int status = 200;
  rpc::Headers headers;
  std::string body;
};

// The response side of one exchange: either one whole response through Respond, or a
// gRPC-Web response written piece by piece through the Transport calls. Used by one request's
// handling only; the Transport calls may come from other threads but never at the same time.
class Responder : public rpc::Transport {
 public:
  virtual void Respond(const HttpResponse& response) = 0;
};

}  // namespace core::host
