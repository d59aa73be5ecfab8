// The HTTP/1.1 server: listens on one or more TCP addresses and serves each connection on a
// thread of its own with blocking reads and writes and keep-alive, handing every request to
// the front handler. Only the user the server runs as is served: a connection whose other end
// belongs to anyone else, or whose owner cannot be told, is closed before a byte is read.
// Limits keep many or slow clients from exhausting the process: a cap on open connections
// (503 beyond it), deadlines for a request's head, for a stalled body, for a write the client
// does not take and for an idle kept-alive connection (never for a running call: a progress
// stream is not idle), and one budget for all request bodies held in memory, counted in bytes
// received. The only code that knows the HTTP library.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/body_budget.h"
#include "host/front_handler.h"
#include "host/refusal_log.h"
#include "util/error.h"

namespace core::host {

// Request heads up to 1 MiB; a single field may not exceed 64 KiB. Either gets 431.
inline constexpr size_t kHeaderLimit = 1 << 20;
// The largest message a call may carry (4194304 bytes, in a 5-byte frame) is 5592412 bytes
// in base64; this leaves room for line breaks in the text form. A larger body is refused
// unread: with grpc-status 8 for a gRPC-Web call, 413 otherwise.
inline constexpr size_t kBodyLimit = 8 << 20;

struct ServerLimits {
  // For a request's head: from the connection's start for its first request, from the first
  // byte of each later one. A connection that runs out of it is closed.
  std::chrono::milliseconds headerTimeout{10'000};
  // The longest wait between two reads of a body, and for room in the body budget; then the
  // connection is closed (no room: answered 503 first).
  std::chrono::milliseconds bodyStallTimeout{30'000};
  // The longest a write may wait without a byte going out; then the connection is dropped.
  std::chrono::milliseconds writeStallTimeout{60'000};
  // A kept-alive connection without a request for this long is closed.
  std::chrono::milliseconds idleTimeout{300'000};
  // Connections served at once; one more is answered 503 and closed.
  size_t maxConnections = 1024;
  // Bytes of request bodies held in memory at once by all connections together.
  size_t bodyBudget = 32 << 20;
};

// The connection cap for a process that may open `openFiles` descriptors: the lower of 1024
// and that limit less 128 kept for files and tool pipes (half of a very low limit).
size_t ConnectionCap(uint64_t openFiles);

class HttpServer {
 public:
  // `front` must outlive the server; the server must outlive every connection it serves
  // (in the program it lives for the process).
  HttpServer(const FrontHandler& front, ServerLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens a listener on `address` ("host:port", an IPv6 host in brackets: "[::1]:8080"; port
  // 0 lets the system pick). Each call adds one; an IPv6 one takes IPv6 clients only. The
  // error names the address and the system's reason. Before Serve only.
  util::Error Listen(const std::string& address);
  // The port of the first listener, once Listen succeeded.
  uint16_t Port() const;
  // Accepts on every listener and serves until one fails for good (or Stop), which is the
  // only return.
  util::Error Serve();
  // Makes Serve return; the connections already served go on. Callable from any thread.
  void Stop();

  size_t OpenConnections() const { return open_.load(); }
  const BodyBudget& Budget() const { return budget_; }

 private:
  struct Listener;
  class Connection;

  bool admit(int fd);
  void refuseBusy(int fd);
  void startConnection(std::unique_ptr<Connection> connection);

  const FrontHandler& front_;
  const ServerLimits limits_;
  const uid_t ownUid_;
  std::unique_ptr<Listener> listener_;
  BodyBudget budget_;
  std::atomic<size_t> open_{0};
  RefusalLog strangers_;
  RefusalLog busy_;
};

// Listens on `ipv4Address` with `limits`, then, where the system has IPv6 loopback, on [::1]
// at the same port, and serves until a listener fails, which is the only return. Only the
// IPv4 listener's failure is returned; the IPv6 one's is a warning line and serving goes on
// without it. `front` must live for the process.
util::Error ServeLoopback(const std::string& ipv4Address, const FrontHandler& front,
                          ServerLimits limits);

}  // namespace core::host
