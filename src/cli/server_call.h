// One call of the running server's gRPC-Web service, made as a client on 127.0.0.1 in the
// binary mode: the request message goes out in one frame, and every message frame of the answer
// comes back. Only a socket of this user is spoken to. Blocks until the server ends the call or
// the time limit passes. Callable from any thread; calls share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core::cli {

struct CallAnswer {
  std::vector<std::string> messages;  // the payloads of the message frames, in order
  std::string err;                    // empty when the call ended with grpc-status 0
};

// Calls "/Service/" + `method` on 127.0.0.1:`port` with the encoded request `request`.
CallAnswer CallServer(uint16_t port, std::string_view method, std::string_view request,
                      std::chrono::milliseconds limit);

// Splits a gRPC-Web answer body into its message payloads and reads the grpc-status of its
// trailer frame. `*status` stays as given when the body has no trailer frame. Empty on success,
// else what is wrong with the body. Pure.
std::string SplitAnswerBody(std::string_view body, std::vector<std::string>* messages,
                            std::string* status, std::string* message);

}  // namespace core::cli
