#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/unique_fd.h"

namespace core::platform {
namespace {

// The connection as the peer's socket sees it: its local end is our remote end.
struct Pair {
  sockaddr_in local{};  // ours
  sockaddr_in peer{};   // theirs
  ino_t inode = 0;      // our socket's inode, never to be taken for the peer's
};

std::string Errno(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

UidResult Fail(std::string text) { return {0, std::move(text)}; }

// The two ends of `fd`; an error unless it is a connected IPv4 TCP socket.
std::string ReadPair(int fd, Pair* pair) {
  int protocol = 0;
  socklen_t length = sizeof protocol;
  if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0) {
    return Errno("socket protocol", errno);
  }
  if (protocol != IPPROTO_TCP) return "not a TCP socket";
  length = sizeof pair->local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&pair->local), &length) != 0) {
    return Errno("local address", errno);
  }
  if (pair->local.sin_family != AF_INET || length != sizeof pair->local) {
    return "not an IPv4 socket";
  }
  length = sizeof pair->peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&pair->peer), &length) != 0) {
    return Errno("remote address", errno);
  }
  if (pair->peer.sin_family != AF_INET || length != sizeof pair->peer) {
    return "not an IPv4 peer";
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Errno("socket inode", errno);
  pair->inode = st.st_ino;
  return "";
}

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// Whether a diagnostics answer describes the peer's socket of `pair`.
bool IsPeer(const inet_diag_msg& msg, const Pair& pair) {
  return msg.idiag_family == AF_INET && msg.id.idiag_src[0] == pair.peer.sin_addr.s_addr &&
         msg.id.idiag_sport == pair.peer.sin_port &&
         msg.id.idiag_dst[0] == pair.local.sin_addr.s_addr &&
         msg.id.idiag_dport == pair.local.sin_port && msg.idiag_inode != pair.inode;
}

UidResult ReadDiagAnswer(int sock, const Pair& pair, uint32_t seq) {
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Errno("netlink answer", errno));
    if (n == 0) return Fail("netlink answer: empty");
    auto left = static_cast<uint32_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Fail("netlink: short error");
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return Fail(e->error == 0 ? std::string("netlink: no socket")
                                  : Errno("netlink", -e->error));
      }
      if (h->nlmsg_type == NLMSG_DONE) return Fail("netlink: no socket");
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return Fail("netlink: short answer");
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (!IsPeer(*msg, pair)) return Fail("netlink: the answer is not the peer's socket");
      if (msg->idiag_state != TCP_ESTABLISHED) return Fail("netlink: peer not established");
      return {static_cast<uid_t>(msg->idiag_uid), ""};
    }
  }
}

// A /proc/net/tcp address, "0100007F:1F90": the IPv4 address as the kernel holds it (network
// order) printed as one hexadecimal number, and the port in host order.
bool ParseProcAddress(std::string_view text, uint32_t* address, uint16_t* port) {
  const size_t colon = text.find(':');
  if (colon != 8 || text.size() != 13) return false;
  auto [a, ea] = std::from_chars(text.data(), text.data() + 8, *address, 16);
  auto [p, ep] = std::from_chars(text.data() + 9, text.data() + 13, *port, 16);
  return ea == std::errc() && a == text.data() + 8 && ep == std::errc() && p == text.data() + 13;
}

}  // namespace

UidResult PeerSocketOwnerByNetlink(int fd) {
  Pair pair;
  if (std::string err = ReadPair(fd, &pair); !err.empty()) return Fail(err);
  UniqueFd sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!sock.valid()) return Fail(Errno("netlink socket", errno));
  // The kernel answers at once; the limit only keeps a broken kernel from holding the caller.
  timeval timeout{1, 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  constexpr uint32_t kSeq = 1;
  DiagRequest msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  msg.header.nlmsg_seq = kSeq;
  msg.request.sdiag_family = AF_INET;
  msg.request.sdiag_protocol = IPPROTO_TCP;
  msg.request.idiag_states = 1u << TCP_ESTABLISHED;
  // The socket whose own (source) end is our peer's address and whose far end is ours.
  msg.request.id.idiag_src[0] = pair.peer.sin_addr.s_addr;
  msg.request.id.idiag_sport = pair.peer.sin_port;
  msg.request.id.idiag_dst[0] = pair.local.sin_addr.s_addr;
  msg.request.id.idiag_dport = pair.local.sin_port;
  msg.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(sock.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof msg)) return Fail(Errno("netlink request", errno));
  return ReadDiagAnswer(sock.get(), pair, kSeq);
}

UidResult PeerSocketOwnerByProcNet(int fd) {
  Pair pair;
  if (std::string err = ReadPair(fd, &pair); !err.empty()) return Fail(err);
  std::ifstream in("/proc/net/tcp");
  if (!in) return Fail(Errno("/proc/net/tcp", errno));
  std::string line;
  std::getline(in, line);  // the column names
  const uint16_t peerPort = ntohs(pair.peer.sin_port);
  const uint16_t localPort = ntohs(pair.local.sin_port);
  while (std::getline(in, line)) {
    // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, timeout;
    uint64_t uid = 0, inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    uint32_t localAddress = 0, remoteAddress = 0;
    uint16_t localPortHere = 0, remotePortHere = 0;
    if (!ParseProcAddress(local, &localAddress, &localPortHere) ||
        !ParseProcAddress(remote, &remoteAddress, &remotePortHere)) {
      continue;
    }
    if (localAddress != pair.peer.sin_addr.s_addr || localPortHere != peerPort ||
        remoteAddress != pair.local.sin_addr.s_addr || remotePortHere != localPort ||
        inode == pair.inode) {
      continue;
    }
    if (state != "01") return Fail("/proc/net/tcp: peer not established");  // 01: ESTABLISHED
    return {static_cast<uid_t>(uid), ""};
  }
  return Fail("/proc/net/tcp: no socket for the peer");
}

UidResult PeerSocketOwner(int fd) {
  UidResult byNetlink = PeerSocketOwnerByNetlink(fd);
  if (byNetlink.ok()) return byNetlink;
  UidResult byTable = PeerSocketOwnerByProcNet(fd);
  if (byTable.ok()) return byTable;
  return Fail(byNetlink.err + "; " + byTable.err);
}

}  // namespace core::platform
