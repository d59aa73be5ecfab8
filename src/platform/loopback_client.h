// A client's plain TCP connection to a port of 127.0.0.1, for asking a local server a short
// question. Calls block for at most the time they are given. Callable from any thread; calls
// share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace core::platform {

// Connects to 127.0.0.1:`port` within `timeoutMs`. Returns the connected socket (close-on-exec),
// or an invalid one with `*err` set to the errno: ECONNREFUSED when nothing listens there,
// ETIMEDOUT when the connection was not accepted in time.
UniqueFd ConnectLoopback(uint16_t port, int timeoutMs, int* err);

// Writes `request` whole to the connected socket `fd`, then reads until the peer closes,
// `maxBytes` have come or `timeoutMs` have passed since the call began. Returns 0 and the bytes
// read in `*reply`, or the errno of a failed write or read (ETIMEDOUT for the time limit).
int Exchange(int fd, std::string_view request, size_t maxBytes, int timeoutMs, std::string* reply);

}  // namespace core::platform
