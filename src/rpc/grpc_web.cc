/*
 * Builds and parses gRPC-Web bytes without keeping state. Outgoing messages and trailers share one
 * framing helper and differ in the flag byte; base64 for text mode is left to whoever sends them.
 * Incoming bodies go the other way: text is first decoded to binary, then one set of checks serves
 * both modes.
 */
#include "rpc/grpc_web.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

#include "format/byte_order.h"
#include "util/base64.h"
#include "util/percent_encoding.h"

namespace core::rpc {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string Frame(uint8_t flag, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeaderSize + payload.size());
  out.push_back(static_cast<char>(flag));
  std::vector<uint8_t> length;
  // The length field is 32 bits, so a payload must stay below 4 GiB. A payload of 300 bytes is
  // announced as 00 00 01 2C.
  format::AppendUnsigned(length, 4, static_cast<uint32_t>(payload.size()),
                         format::ByteOrder::kBigEndian);
  out.append(length.begin(), length.end());
  out.append(payload);
  return out;
}

}  // namespace

std::optional<WireMode> ParseContentType(std::string_view contentType) {
  // Without a ';' find returns npos, and substr then keeps the whole string.
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  constexpr std::string_view kText = "application/grpc-web-text";
  constexpr std::string_view kBinary = "application/grpc-web";
  WireMode mode;
  // The longer name must be tested first. The binary name is its prefix, so the other order would
  // leave "-text" over and refuse the text mode.
  if (StartsWith(type, kText)) {
    mode = WireMode::kText;
    type.remove_prefix(kText.size());
  } else if (StartsWith(type, kBinary)) {
    mode = WireMode::kBinary;
    type.remove_prefix(kBinary.size());
  } else {
    return std::nullopt;
  }
  if (type.empty() || type == "+proto") return mode;
  return std::nullopt;
}

std::string MessageFrame(std::string_view payload) { return Frame(0, payload); }

std::string TrailerFrame(const Status& status) {
  std::string lines = fmt::format("grpc-status: {}\r\n", static_cast<int>(status.code));
  if (!status.message.empty()) {
    lines += fmt::format("grpc-message: {}\r\n",
                         util::PercentEncode(status.message, util::PercentSet::kGrpcMessage));
  }
  return Frame(kTrailerFlag, lines);
}

Status DecodeRequestBody(WireMode mode, std::string_view body, std::string* message) {
  // Declared outside the branch because `body` becomes a view into it and is read until the end of
  // the function.
  std::optional<std::string> decoded;
  if (mode == WireMode::kText) {
    // Clients may break the text into lines.
    std::string text(body);
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    decoded = util::DecodeBase64(text, util::Base64Alphabet::kStandard);
    if (!decoded) return {StatusCode::kInternal, "malformed base64 request body"};
    body = *decoded;
  }
  if (body.empty()) return {StatusCode::kInternal, "request has no message"};
  if (body.size() < kFrameHeaderSize) return {StatusCode::kInternal, "frame header cut short"};
  auto flag = static_cast<uint8_t>(body[0]);
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  const uint64_t length = format::ReadBE32(bytes, 1).value_or(0);  // the header's size was checked
  // Checked before the flag and the actual size, so an oversized announcement gets
  // kResourceExhausted even when little of the payload is there.
  if (length > kMaxReceiveMessageSize) {
    return {StatusCode::kResourceExhausted,
            fmt::format("received message larger than max ({} vs. {})", length,
                        kMaxReceiveMessageSize)};
  }
  if (flag != 0) {
    return {StatusCode::kInternal, fmt::format("unsupported frame flag 0x{:02x}", flag)};
  }
  // The size is known to be at least the header's, so this subtraction cannot wrap.
  if (body.size() - kFrameHeaderSize < length) {
    return {StatusCode::kInternal, "message frame cut short"};
  }
  if (body.size() - kFrameHeaderSize > length) {
    return {StatusCode::kInternal, "more than one request message"};
  }
  // The only write to `message`; on each failure above it keeps its old content.
  message->assign(body.substr(kFrameHeaderSize, length));
  return {};
}

}  // namespace core::rpc
