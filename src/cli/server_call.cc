#include "cli/server_call.h"

#include <unistd.h>

#include <boost/beast/http.hpp>
#include <cstring>
#include <span>
#include <vector>

#include "format/byte_order.h"
#include "platform/loopback_client.h"
#include "platform/socket_owner.h"

namespace core::cli {
namespace {

namespace http = boost::beast::http;

constexpr int kConnectTimeoutMs = 3000;
// The final answer of an Include lists every image it added; a folder of a hundred thousand
// images makes a few megabytes of it.
constexpr size_t kMaxAnswer = size_t{256} << 20;
constexpr size_t kFrameHeaderSize = 5;
constexpr uint8_t kTrailerFlag = 0x80;

// The big-endian length after the flag byte of a frame header the caller has checked.
uint32_t FrameLength(std::string_view header) {
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size());
  return format::ReadBE32(bytes, 1).value_or(0);
}

// The value of `name` among the "name: value" lines of a trailer frame, or empty.
std::string TrailerValue(std::string_view lines, std::string_view name) {
  while (!lines.empty()) {
    const size_t end = lines.find("\r\n");
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    if (key.size() != name.size() ||
        !std::equal(key.begin(), key.end(), name.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return {};
}

std::string StatusError(std::string_view status, std::string_view message) {
  std::string err = "the server answered with status " + std::string(status);
  if (!message.empty()) err += ": " + std::string(message);
  return err;
}

}  // namespace

std::string SplitAnswerBody(std::string_view body, std::vector<std::string>* messages,
                            std::string* status, std::string* message) {
  while (!body.empty()) {
    if (body.size() < kFrameHeaderSize) return "an answer frame is cut short";
    const uint8_t flag = static_cast<uint8_t>(body[0]);
    const uint32_t length = FrameLength(body);
    if (body.size() - kFrameHeaderSize < length) return "an answer frame is cut short";
    std::string_view payload = body.substr(kFrameHeaderSize, length);
    body.remove_prefix(kFrameHeaderSize + length);
    if (flag == kTrailerFlag) {
      *status = TrailerValue(payload, "grpc-status");
      *message = TrailerValue(payload, "grpc-message");
    } else if (flag == 0) {
      messages->emplace_back(payload);
    } else {
      return "an answer frame has the unknown flag " + std::to_string(flag);
    }
  }
  return {};
}

CallAnswer CallServer(uint16_t port, std::string_view method, std::string_view request,
                      std::chrono::milliseconds limit) {
  int err = 0;
  platform::UniqueFd fd = platform::ConnectLoopback(port, kConnectTimeoutMs, &err);
  if (!fd.valid()) return {{}, std::strerror(err)};
  // Paths the user hands over go only to a server of this user.
  const platform::UidResult owner = platform::ServerSocketOwner(fd.get());
  if (!owner.ok()) return {{}, "the server's owner cannot be told: " + owner.err};
  if (owner.value != ::geteuid()) return {{}, "the port belongs to another user"};

  std::vector<uint8_t> header = {0};
  format::AppendUnsigned(header, 4, static_cast<uint32_t>(request.size()),
                         format::ByteOrder::kBigEndian);
  std::string frame(header.begin(), header.end());
  frame += request;
  // HTTP/1.0: the answer's body, a stream of frames, ends when the server closes.
  std::string head = "POST /Service/" + std::string(method) +
                     " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/grpc-web+proto\r\n"
                     "Content-Length: " +
                     std::to_string(frame.size()) + "\r\n\r\n";
  std::string reply;
  err = platform::Exchange(fd.get(), head + frame, kMaxAnswer, static_cast<int>(limit.count()),
                           &reply);
  if (err != 0) return {{}, std::strerror(err)};

  http::response_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(kMaxAnswer);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(reply), ec);
  if (!ec) parser.put_eof(ec);
  if (ec) return {{}, "the server's answer cannot be read: " + ec.message()};
  const http::response<http::string_body>& res = parser.get();
  if (res.result() != http::status::ok) {
    return {{}, "the server answered HTTP " + std::to_string(res.result_int())};
  }
  CallAnswer answer;
  // A call that fails before any message carries its status in the headers.
  std::string status(res["grpc-status"]);
  std::string message(res["grpc-message"]);
  if (std::string bad = SplitAnswerBody(res.body(), &answer.messages, &status, &message);
      !bad.empty()) {
    return {{}, bad};
  }
  if (status.empty()) return {{}, "the server's answer has no status"};
  if (status != "0") answer.err = StatusError(status, message);
  return answer;
}

}  // namespace core::cli
