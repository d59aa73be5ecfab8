// Who holds a port of 127.0.0.1: nobody, this user's own server (the socket that accepted our
// connection belongs to this user and `GET /info` answers {"ack":true} on it), or anything
// else. Blocks for a few seconds at most. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace core::cli {

enum class PortHolder { kNobody, kOurServer, kOther };

struct PortCheck {
  PortHolder holder = PortHolder::kNobody;
  std::string why;  // kOther: what was found instead of our server
};

PortCheck CheckPort(uint16_t port);

// Whether `reply`, a whole HTTP/1.x response, is the answer of our server's GET /info: status
// 200 and the body {"ack":true}. Pure.
bool IsInfoAnswer(std::string_view reply);

}  // namespace core::cli
