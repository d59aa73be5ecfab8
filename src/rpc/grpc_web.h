// The gRPC-Web wire format, on bytes only: content types and their two modes, message and
// trailer frames, the base64 text form and the percent-encoding of status messages.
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

// Standard base64 with padding.
std::string EncodeBase64(std::string_view bytes);
// Decodes standard base64, ignoring CR and LF. Each group of four may end in padding, so
// padded pieces may follow one another; a final unpadded group of two or three is accepted.
// nullopt on any other character or on a broken group.
std::optional<std::string> DecodeBase64(std::string_view text);

// Percent-encodes a status message as gRPC does: every byte outside the printable ASCII
// range 0x20..0x7E, and "%" itself, becomes "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text);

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
