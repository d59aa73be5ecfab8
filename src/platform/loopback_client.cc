#include "platform/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace core::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until `deadline`; 0 when they came, else the errno.
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, MsLeft(deadline));
    // An error or hang-up also makes poll return a positive count, so callers learn of it from
    // their next socket call.
    if (n > 0) return 0;
    if (n == 0) return ETIMEDOUT;
    // After a signal the wait resumes with what is left: 500 ms interrupted at 200 polls again for
    // 300.
    if (errno != EINTR) return errno;
  }
}

}  // namespace

UniqueFd ConnectLoopback(uint16_t port, int timeoutMs, int* err) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    *err = errno;
    return {};
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      *err = errno;
      return {};
    }
    if (int waited = WaitFor(fd.get(), POLLOUT, deadline); waited != 0) {
      *err = waited;
      return {};
    }
    // Writable only means the attempt has ended; SO_ERROR tells how, with 0 for a connected
    // socket.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) {
      *err = soError;
      return {};
    }
  }
  *err = 0;
  return fd;
}

int Exchange(int fd, std::string_view request, size_t maxBytes, int timeoutMs, std::string* reply) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!request.empty()) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE here instead of a SIGPIPE, which by default ends
    // the process.
    const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n > 0) {
      request.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (int waited = WaitFor(fd, POLLOUT, deadline); waited != 0) return waited;
    } else if (n < 0 && errno != EINTR) {
      return errno;
    }
  }
  // Cleared only once the request is out: a failed write leaves the old contents, a failed read
  // the partial reply.
  reply->clear();
  char buf[4096];
  while (reply->size() < maxBytes) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return 0;
    if (n > 0) {
      reply->append(buf, static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (int waited = WaitFor(fd, POLLIN, deadline); waited != 0) return waited;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace core::platform
