#include "rpc/grpc_web.h"

#include <fmt/format.h>

#include <array>

namespace core::rpc {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 digit, -1 for the padding "=", -2 for anything else.
constexpr std::array<int8_t, 256> MakeBase64Table() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -2;
  for (size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  }
  table['='] = -1;
  return table;
}
constexpr std::array<int8_t, 256> kBase64Table = MakeBase64Table();

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void AppendLength(std::string* out, uint32_t n) {
  out->push_back(static_cast<char>(n >> 24));
  out->push_back(static_cast<char>(n >> 16));
  out->push_back(static_cast<char>(n >> 8));
  out->push_back(static_cast<char>(n));
}

std::string Frame(uint8_t flag, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeaderSize + payload.size());
  out.push_back(static_cast<char>(flag));
  AppendLength(&out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

}  // namespace

std::optional<WireMode> ParseContentType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  constexpr std::string_view kText = "application/grpc-web-text";
  constexpr std::string_view kBinary = "application/grpc-web";
  WireMode mode;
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

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(kBase64Alphabet[(n >> 6) & 63]);
    out.push_back(kBase64Alphabet[n & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  int8_t group[4];
  size_t filled = 0;
  // Turns the collected digits (two to four, padding already removed) into bytes. A group
  // whose unused low bits are not zero is not the encoding of any bytes.
  auto flush = [&](size_t digits) {
    if (digits < 2) return false;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) n = (n << 6) | static_cast<uint32_t>(k < digits ? group[k] : 0);
    out.push_back(static_cast<char>(n >> 16));
    if (digits >= 3) out.push_back(static_cast<char>(n >> 8));
    if (digits == 4) out.push_back(static_cast<char>(n));
    uint32_t unused = digits == 2 ? (n & 0xFFFF) : digits == 3 ? (n & 0xFF) : 0;
    return unused == 0;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    int8_t v = kBase64Table[static_cast<unsigned char>(c)];
    if (v == -2) return std::nullopt;
    if (v == -1) {
      // Padding ends the group: the digits so far and the "=" must fill exactly four places.
      size_t digits = filled;
      size_t pads = 1;
      for (size_t j = i + 1; j < text.size() && filled + pads < 4; ++j) {
        if (text[j] == '\r' || text[j] == '\n') continue;
        if (text[j] != '=') return std::nullopt;
        ++pads;
        i = j;
      }
      if (digits + pads != 4 || !flush(digits)) return std::nullopt;
      filled = 0;
      continue;
    }
    group[filled++] = v;
    if (filled == 4) {
      flush(4);
      filled = 0;
    }
  }
  if (filled != 0 && !flush(filled)) return std::nullopt;
  return out;
}

std::string PercentEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || b == '%') {
      out += fmt::format("%{:02X}", b);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string MessageFrame(std::string_view payload) { return Frame(0, payload); }

std::string TrailerFrame(const Status& status) {
  std::string lines = fmt::format("grpc-status: {}\r\n", static_cast<int>(status.code));
  if (!status.message.empty()) {
    lines += fmt::format("grpc-message: {}\r\n", PercentEncode(status.message));
  }
  return Frame(kTrailerFlag, lines);
}

Status DecodeRequestBody(WireMode mode, std::string_view body, std::string* message) {
  std::optional<std::string> decoded;
  if (mode == WireMode::kText) {
    decoded = DecodeBase64(body);
    if (!decoded) return {StatusCode::kInternal, "malformed base64 request body"};
    body = *decoded;
  }
  if (body.empty()) return {StatusCode::kInternal, "request has no message"};
  if (body.size() < kFrameHeaderSize) return {StatusCode::kInternal, "frame header cut short"};
  auto flag = static_cast<uint8_t>(body[0]);
  uint64_t length = (static_cast<uint64_t>(static_cast<uint8_t>(body[1])) << 24) |
                    (static_cast<uint8_t>(body[2]) << 16) | (static_cast<uint8_t>(body[3]) << 8) |
                    static_cast<uint8_t>(body[4]);
  if (length > kMaxReceiveMessageSize) {
    return {StatusCode::kResourceExhausted,
            fmt::format("received message larger than max ({} vs. {})", length,
                        kMaxReceiveMessageSize)};
  }
  if (flag != 0) {
    return {StatusCode::kInternal, fmt::format("unsupported frame flag 0x{:02x}", flag)};
  }
  if (body.size() - kFrameHeaderSize < length) {
    return {StatusCode::kInternal, "message frame cut short"};
  }
  if (body.size() - kFrameHeaderSize > length) {
    return {StatusCode::kInternal, "more than one request message"};
  }
  message->assign(body.substr(kFrameHeaderSize, length));
  return {};
}

}  // namespace core::rpc
