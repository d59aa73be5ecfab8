// The router for every request that is not a gRPC-Web call: GET routes with ":name" path
// parameters, and the stages every request passes: a request-log line on standard output
// (with the error texts a handler attached), recovery from a handler that throws (logged on
// standard error, answered 500 with no body), a 301 to the route for a GET path that differs
// from it only by a trailing slash, and 404 "404 page not found" for everything else.
// Routes are added before serving; Handle is then callable from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/http_types.h"

namespace core::host {

struct RouteContext {
  const HttpRequest& request;
  std::map<std::string, std::string, std::less<>> params;  // ":id" in the pattern -> "id"
  HttpResponse response;
  std::vector<std::string> errors;  // shown in the request log

  const std::string& Param(std::string_view name) const;
};

using RouteHandler = std::function<void(RouteContext&)>;

class Router {
 public:
  // In debug mode the router prints each route as it is added; in release mode it prints
  // nothing of its own but the request log.
  explicit Router(bool debug) : debug_(debug) {}

  // Adds a GET route; `pattern` is a path whose segments may be ":name".
  void Get(std::string pattern, RouteHandler handler);

  HttpResponse Handle(const HttpRequest& request) const;

 private:
  struct Route {
    std::vector<std::string> segments;
    std::string pattern;
    RouteHandler handler;
  };
  const Route* Match(std::string_view method, std::string_view path,
                     std::map<std::string, std::string, std::less<>>* params) const;

  bool debug_;
  std::vector<Route> routes_;
};

// The request-log line: local date and time, status, latency, client address, method, path
// and the attached errors. Printed whole on standard output.
void LogRequest(const HttpRequest& request, int status, std::chrono::nanoseconds latency,
                const std::vector<std::string>& errors);
std::string FormatRequestLog(std::string_view dateTime, const HttpRequest& request, int status,
                             std::chrono::nanoseconds latency,
                             const std::vector<std::string>& errors);

}  // namespace core::host
