#include "cli/server_probe.h"

#include <unistd.h>

#include <cstring>

#include "platform/loopback_client.h"
#include "platform/socket_owner.h"

namespace core::cli {
namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr int kAnswerTimeoutMs = 5000;
constexpr size_t kMaxReply = 64 * 1024;  // /info answers a dozen bytes; anything long is not it

PortCheck Other(std::string why) { return {PortHolder::kOther, std::move(why)}; }

}  // namespace

bool IsInfoAnswer(std::string_view reply) {
  const size_t headerEnd = reply.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos) return false;
  const std::string_view statusLine = reply.substr(0, reply.find("\r\n"));
  if (!statusLine.starts_with("HTTP/1.") || statusLine.substr(8, 5) != " 200 ") return false;
  return reply.substr(headerEnd + 4) == R"({"ack":true})";
}

PortCheck CheckPort(uint16_t port) {
  int err = 0;
  platform::UniqueFd fd = platform::ConnectLoopback(port, kConnectTimeoutMs, &err);
  if (err == ECONNREFUSED) return {};
  if (!fd.valid()) return Other(std::strerror(err));
  // Asked on our own connection before anything is sent: only a socket of this user may see
  // the request, and only its answer counts.
  const platform::UidResult owner = platform::ServerSocketOwner(fd.get());
  if (!owner.ok()) return Other("its owner cannot be told: " + owner.err);
  if (owner.value != ::geteuid()) return Other("it belongs to another user");
  std::string reply;
  err = platform::Exchange(fd.get(),
                           "GET /info HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                           kMaxReply, kAnswerTimeoutMs, &reply);
  if (err != 0) return Other(std::strerror(err));
  if (!IsInfoAnswer(reply)) return Other("it does not answer as this program's server");
  return {PortHolder::kOurServer, ""};
}

}  // namespace core::cli
