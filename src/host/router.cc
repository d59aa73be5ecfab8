/*
 * Matches a GET request's path against the registered patterns segment by segment, runs the
 * handler found and logs a line for the answer. Routes have to be added through Get before Handle
 * can find them. Handle puts the captured parameters into a RouteContext, where the handler reads
 * them with Param and leaves its response and errors. A handler that throws a C++ exception, a
 * path that is off by one trailing slash and an unknown path also end in a response and a request
 * log line.
 */
#include "host/router.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <exception>

#include "util/log.h"

namespace core::host {
namespace {

std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  // Going on while start equals the size keeps an empty last segment: "/a/" gives "a" and "", one
  // more than "/a", and "/" gives one empty segment.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    segments.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

std::string LocalDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

}  // namespace

const std::string& RouteContext::Param(std::string_view name) const {
  // Static, so that the reference returned for a missing name outlives the call.
  static const std::string kEmpty;
  auto it = params.find(name);
  return it == params.end() ? kEmpty : it->second;
}

void Router::Get(std::string pattern, RouteHandler handler) {
  if (debug_) util::Print("[router] GET {}", pattern);
  // A braced list is evaluated left to right, so Split reads the pattern before it is moved from.
  routes_.push_back({Split(pattern), std::move(pattern), std::move(handler)});
}

const Router::Route* Router::Match(std::string_view method, std::string_view path,
                                   std::map<std::string, std::string, std::less<>>* params) const {
  // Other methods, HEAD included, find no route and end as the plain 404 in Handle.
  if (method != "GET") return nullptr;
  std::vector<std::string> segments = Split(path);
  // Routes are tried in the order they were added and the first match wins, so a pattern with
  // parameters hides a more exact one added after it.
  for (const Route& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string, std::less<>> found;
    bool same = true;
    for (size_t i = 0; i < segments.size() && same; ++i) {
      const std::string& want = route.segments[i];
      if (!want.empty() && want[0] == ':') {
        // A parameter can't be empty: "/image//original" doesn't match "/image/:id/:type".
        if (segments[i].empty()) same = false;
        found[want.substr(1)] = segments[i];
      } else {
        same = want == segments[i];
      }
    }
    if (same) {
      *params = std::move(found);
      return &route;
    }
  }
  return nullptr;
}

HttpResponse Router::Handle(const HttpRequest& request) const {
  auto start = std::chrono::steady_clock::now();
  RouteContext context{request, {}, {}, {}};
  if (const Route* route = Match(request.method, request.path, &context.params)) {
    try {
      route->handler(context);
    } catch (const std::exception& e) {
      const std::string line =
          util::FormatLine("{} [recovery] handler failed on {} {}: {}\n", LocalDateTime(),
                           request.method, request.path, std::string_view(e.what()));
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
      // Replaces whatever the handler had set before it threw, so that no half-built answer goes
      // out.
      context.response = {500, {}, {}};
    } catch (...) {
      const std::string line =
          util::FormatLine("{} [recovery] handler failed on {} {}: unknown failure\n",
                           LocalDateTime(), request.method, request.path);
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
      context.response = {500, {}, {}};
    }
  } else {
    // A trailing slash too many or too few: send the client to the route.
    std::string other = request.path;
    if (other.size() > 1 && other.back() == '/') {
      other.pop_back();
    } else {
      other.push_back('/');
    }
    std::map<std::string, std::string, std::less<>> unused;
    // Redirects only when the other spelling has a route: with "/image/:id/:type" registered,
    // "/image/7/original/" is sent to "/image/7/original".
    if (request.method == "GET" && Match(request.method, other, &unused) != nullptr) {
      std::string location = request.query.empty() ? other : other + "?" + request.query;
      context.response = {301, {{"Location", location}}, {}};
    } else {
      context.response = PlainText(404, "404 page not found");
    }
  }
  LogRequest(request, context.response.status, std::chrono::steady_clock::now() - start,
             context.errors);
  return std::move(context.response);
}

std::string FormatRequestLog(std::string_view dateTime, const HttpRequest& request, int status,
                             std::chrono::nanoseconds latency,
                             const std::vector<std::string>& errors) {
  // Nanoseconds divided by 1e6 are milliseconds: 1234567 is written as 1.235, right-aligned in ten
  // places.
  std::string line = util::FormatLine("[http] {} | {} | {:>10.3f}ms | {:>15} | {} {}", dateTime,
                                      status, static_cast<double>(latency.count()) / 1e6,
                                      request.remoteAddress, request.method, request.path);
  for (const std::string& err : errors) line += util::FormatLine(" | error: {}", err);
  return line;
}

void LogRequest(const HttpRequest& request, int status, std::chrono::nanoseconds latency,
                const std::vector<std::string>& errors) {
  util::PrintLine(FormatRequestLog(LocalDateTime(), request, status, latency, errors));
}

}  // namespace core::host
