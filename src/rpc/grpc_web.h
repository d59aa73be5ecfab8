// The gRPC-Web wire format, on bytes only: content types and their two modes, message and
// trailer frames, and the request body in both modes (the text mode is standard base64, the
// status message percent-encoded, both by util/).
// Pure functions, callable from any thread; every decoder is total over its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::rpc {

// The gRPC status codes this layer produces.
enum class StatusCode : int {
  kOk = 0,
  kUnknown = 2,
  kResourceExhausted = 8,
  kUnimplemented = 12,
  kInternal = 13,
};

struct Status {
  StatusCode code = StatusCode::kOk;
  std::string message;

  bool ok() const { return code == StatusCode::kOk; }
};

// The largest incoming message; a larger one is refused with kResourceExhausted.
inline constexpr size_t kMaxReceiveMessageSize = 4194304;
// A frame's flag byte and big-endian length come before its payload.
inline constexpr size_t kFrameHeaderSize = 5;
inline constexpr uint8_t kTrailerFlag = 0x80;

// Binary frames, or the same bytes as standard base64.
enum class WireMode { kBinary, kText };

// The mode of a gRPC-Web content type: "application/grpc-web" or "application/grpc-web-text",
// each optionally followed by "+proto" and by ";" parameters. nullopt for anything else,
// including other codecs ("+json").
std::optional<WireMode> ParseContentType(std::string_view contentType);

// A message frame: flag 0, the payload's length as 4 big-endian bytes, the payload.
std::string MessageFrame(std::string_view payload);
// The trailer frame that ends a call with a body: flag 0x80, then "grpc-status" and, when the
// message is not empty, the percent-encoded "grpc-message", each line ended by CR LF.
std::string TrailerFrame(const Status& status);

// Extracts the one request message of a call from its HTTP body. Fails with
// kResourceExhausted when the frame announces more than kMaxReceiveMessageSize bytes, and with
// kInternal for broken base64, a frame cut short, a flag other than a plain message, or
// anything but exactly one message frame.
Status DecodeRequestBody(WireMode mode, std::string_view body, std::string* message);

}  // namespace core::rpc
