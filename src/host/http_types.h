// The HTTP exchange in plain types, so that the front handler, the router and the routes are
// written and tested without the HTTP library; only the server adapts them to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rpc/transport.h"
#include "util/file.h"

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

// A body sent straight from an open file, read in bounded pieces while it goes out, so that
// no answer holds a file in memory: each part is a text and then `length` bytes of the file
// from `offset`. Owns the descriptor and closes it.
class FileBody {
 public:
  struct Part {
    std::string text;
    int64_t offset = 0;
    int64_t length = 0;
  };

  FileBody(util::UniqueFd fd, std::vector<Part> parts)
      : fd_(std::move(fd)), parts_(std::move(parts)) {}
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  int fd() const { return fd_.get(); }
  const std::vector<Part>& parts() const { return parts_; }
  // The body's length in bytes.
  int64_t Size() const;

 private:
  const util::UniqueFd fd_;
  const std::vector<Part> parts_;
};

struct HttpResponse {
  int status = 200;
  rpc::Headers headers;
  std::string body;
  // When set, the body is this instead of `body`.
  std::shared_ptr<const FileBody> file = nullptr;
};

// A response of `status` with `body` as UTF-8 plain text.
HttpResponse PlainText(int status, std::string body);

// The body of `response` as a client receives it, a file body read whole; for tests and small
// answers. A file that has become shorter than its parts gives what there is.
std::string BodyBytes(const HttpResponse& response);

// The response side of one exchange: either one whole response through Respond, or a
// gRPC-Web response written piece by piece through the Transport calls. Used by one request's
// handling only; the Transport calls may come from other threads but never at the same time.
class Responder : public rpc::Transport {
 public:
  virtual void Respond(const HttpResponse& response) = 0;
};

}  // namespace core::host
