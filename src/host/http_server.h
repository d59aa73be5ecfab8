// The HTTP/1.1 server: listens on a TCP address and serves each connection on a thread of its
// own with blocking reads and writes, keep-alive and no time limits, handing every request to
// the front handler. The only code that knows the HTTP library.
#pragma once

#include <cstddef>
#include <string>

#include "host/front_handler.h"
#include "util/error.h"

namespace core::host {

// Request heads up to 1 MiB.
inline constexpr size_t kHeaderLimit = 1 << 20;
// The largest message a call may carry (4194304 bytes, in a 5-byte frame) is 5592412 bytes
// in base64; this leaves room for line breaks in the text form. A larger body is refused
// unread: with grpc-status 8 for a gRPC-Web call, 413 otherwise.
inline constexpr size_t kBodyLimit = 8 << 20;

// Listens on `address` ("host:port"; port 0 lets the system pick) and serves until the
// listener fails, which is the only return: the error names the address and the system's
// reason. `front` must live for the process.
util::Error ServeHttp(const std::string& address, const FrontHandler& front);

}  // namespace core::host
