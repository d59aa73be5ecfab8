// What the gRPC-Web layer needs from the HTTP server beneath it, in plain types: the
// response headers, a way to write the response piece by piece, and the call's context.
// The host implements these over its sockets; tests implement them in memory.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::rpc {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// Header names compare without regard to ASCII case.
bool SameHeaderName(std::string_view a, std::string_view b);

// The first value of header `name` (compared without regard to case), or nullptr.
const std::string* FindHeader(const Headers& headers, std::string_view name);

// The life of one call as the client sees it. A call is done once the client has gone away
// (cancelled, closed its connection). Callable from any thread.
class CallContext {
 public:
  virtual ~CallContext() = default;

  // Blocks until the call is done or `deadline` has passed, whichever comes first; returns
  // true when the call is done. A deadline in the past only checks.
  virtual bool WaitDone(std::chrono::steady_clock::time_point deadline) = 0;

  // Ends the call from the server's side: the client's connection is closed, so that a write
  // blocked on a client that stopped reading returns with an error. The call is done after.
  virtual void Cancel() = 0;

  bool Done() { return WaitDone(std::chrono::steady_clock::time_point::min()); }
  // Blocks until the client goes away.
  void WaitUntilDone() { WaitDone(std::chrono::steady_clock::time_point::max()); }
};

// The response side of one HTTP exchange. The layer calls either SendResponse once, or
// SendHeaders once, then, unless that ended the response, SendChunk any number of times and
// Finish once; never two of these at the same time. Each returns false once the client can no
// longer be reached; later calls are then no-ops that return false.
class Transport {
 public:
  virtual ~Transport() = default;

  // Writes status 200 and `headers`. With `endOfResponse` the response has an empty body and
  // is complete; otherwise its body follows in chunks.
  virtual bool SendHeaders(const Headers& headers, bool endOfResponse) = 0;
  // Writes `bytes` as one piece of the body and flushes it to the client at once.
  virtual bool SendChunk(std::string_view bytes) = 0;
  // Ends the body.
  virtual bool Finish() = 0;
  // The whole response at once: what SendHeaders(headers, false), a SendChunk per element of
  // `chunks` and Finish would write, in one write to the client.
  virtual bool SendResponse(const Headers& headers, std::span<const std::string> chunks) = 0;

  virtual CallContext& Context() = 0;
};

}  // namespace core::rpc
