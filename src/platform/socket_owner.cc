#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/unique_fd.h"

namespace core::platform {
namespace {

// One end of a connection. An IPv4 address, also one an IPv6 socket carries mapped
// (::ffff:a.b.c.d), is held in words[0] with the other words zero; an IPv6 address fills all
// four. Words and port in network byte order, as the kernel keeps them.
struct End {
  std::array<uint32_t, 4> words{};
  uint16_t port = 0;
};

// The connection as the peer's socket sees it: its local end is our remote end.
struct Pair {
  bool v4 = true;
  End local;        // ours
  End peer;         // theirs
  ino_t inode = 0;  // our socket's inode, never to be taken for the peer's
};

std::string Errno(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

UidResult Fail(std::string text) { return {0, std::move(text)}; }

// Whether the first three words of an IPv6 address are those of ::ffff:0:0/96, the prefix of
// an IPv4 address carried by an IPv6 socket.
bool HasMappedPrefix(const uint32_t* words) {
  return words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff);
}

bool IsMapped(const in6_addr& a) {
  uint32_t w[4];
  std::memcpy(w, &a, sizeof w);
  return HasMappedPrefix(w);
}

// `address` as an End; false for a family other than IPv4 and IPv6. `*v4`: whether it is an
// IPv4 address, plain or mapped.
bool ReadEnd(const sockaddr_storage& address, socklen_t length, End* end, bool* v4) {
  if (address.ss_family == AF_INET && length == sizeof(sockaddr_in)) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    end->words = {in.sin_addr.s_addr, 0, 0, 0};
    end->port = in.sin_port;
    *v4 = true;
    return true;
  }
  if (address.ss_family == AF_INET6 && length == sizeof(sockaddr_in6)) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(end->words.data(), &in6.sin6_addr, sizeof end->words);
    if (IsMapped(in6.sin6_addr)) end->words = {end->words[3], 0, 0, 0};
    end->port = in6.sin6_port;
    *v4 = IsMapped(in6.sin6_addr);
    return true;
  }
  return false;
}

// The two ends of `fd`; an error unless it is a connected TCP socket of IPv4 or IPv6.
std::string ReadPair(int fd, Pair* pair) {
  int protocol = 0;
  socklen_t length = sizeof protocol;
  if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0) {
    return Errno("socket protocol", errno);
  }
  if (protocol != IPPROTO_TCP) return "not a TCP socket";
  sockaddr_storage address{};
  length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Errno("local address", errno);
  }
  bool localV4 = false;
  if (!ReadEnd(address, length, &pair->local, &localV4)) return "not an IP socket";
  address = {};
  length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Errno("remote address", errno);
  }
  bool peerV4 = false;
  if (!ReadEnd(address, length, &pair->peer, &peerV4)) return "not an IP peer";
  if (localV4 != peerV4) return "the two ends are of different families";
  pair->v4 = localV4;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Errno("socket inode", errno);
  pair->inode = st.st_ino;
  return "";
}

// A socket `address` as one of the kernel's records gives it (family and four words) holds the
// address of `end`: an IPv4 end matches a plain IPv4 record and a mapped IPv6 one.
bool SameAddress(int family, const uint32_t* words, const End& end, bool v4) {
  if (family == AF_INET) return v4 && words[0] == end.words[0];
  if (family != AF_INET6) return false;
  if (!v4) return std::equal(end.words.begin(), end.words.end(), words);
  return HasMappedPrefix(words) && words[3] == end.words[0];
}

// The peer's socket may be owned: established, or half-closed by its process after sending.
// TIME_WAIT is never one (no process, no owner: the kernel reports user 0 there), nor a socket
// that its process has closed (inode 0; such a socket can sit in FIN_WAIT2 too).
std::string OwnedState(int state, uint64_t inode) {
  if (state != TCP_ESTABLISHED && state != TCP_FIN_WAIT1 && state != TCP_FIN_WAIT2) {
    return state == TCP_TIME_WAIT ? "peer in TIME_WAIT" : "peer not established";
  }
  if (inode == 0) return std::string(kPeerNotHeld);
  return "";
}

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// Whether a diagnostics answer describes the peer's socket of `pair`.
bool IsPeer(const inet_diag_msg& msg, const Pair& pair) {
  return SameAddress(msg.idiag_family, msg.id.idiag_src, pair.peer, pair.v4) &&
         msg.id.idiag_sport == pair.peer.port &&
         SameAddress(msg.idiag_family, msg.id.idiag_dst, pair.local, pair.v4) &&
         msg.id.idiag_dport == pair.local.port && msg.idiag_inode != pair.inode;
}

// The answer to request `seq`: its one socket record, or the reason there is none.
std::string ReadDiagAnswer(int sock, uint32_t seq, inet_diag_msg* answer) {
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("netlink answer", errno);
    if (n == 0) return "netlink answer: empty";
    auto left = static_cast<uint32_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return "netlink: short error";
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return e->error == 0 ? std::string("netlink: no socket") : Errno("netlink", -e->error);
      }
      if (h->nlmsg_type == NLMSG_DONE) return "netlink: no socket";
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return "netlink: short answer";
      std::memcpy(answer, NLMSG_DATA(h), sizeof *answer);
      return "";
    }
  }
}

// Asks the kernel for the one socket whose own end is `src` and whose far end is `dst`.
std::string AskNetlink(bool v4, const End& src, const End& dst, inet_diag_msg* answer) {
  UniqueFd sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!sock.valid()) return Errno("netlink socket", errno);
  // The kernel answers at once; the limit only keeps a broken kernel from holding the caller.
  timeval timeout{0, 200000};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  constexpr uint32_t kSeq = 1;
  DiagRequest msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  msg.header.nlmsg_seq = kSeq;
  // An IPv4 pair is asked as IPv4: the kernel finds the socket by its IPv4 addresses, also
  // when it is an IPv6 socket carrying them mapped.
  msg.request.sdiag_family = v4 ? AF_INET : AF_INET6;
  msg.request.sdiag_protocol = IPPROTO_TCP;
  msg.request.idiag_states = ~0u;  // an exact question: the answer's state is judged after
  std::copy(src.words.begin(), src.words.end(), msg.request.id.idiag_src);
  msg.request.id.idiag_sport = src.port;
  std::copy(dst.words.begin(), dst.words.end(), msg.request.id.idiag_dst);
  msg.request.id.idiag_dport = dst.port;
  msg.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(sock.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof msg)) return Errno("netlink request", errno);
  return ReadDiagAnswer(sock.get(), kSeq, answer);
}

// Whether netlink answers a question about a socket of our own: a listener on a loopback
// address made for the purpose, IPv4 and IPv6 alike (the IPv6 one only where the system has
// IPv6).
bool NetlinkAnswers() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return false;
  sockaddr_storage address{};
  auto& in = reinterpret_cast<sockaddr_in&>(address);
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof in;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  End own;
  bool v4 = true;
  if (!ReadEnd(address, length, &own, &v4)) return false;
  inet_diag_msg answer{};
  if (!AskNetlink(true, own, End{}, &answer).empty()) return false;
  struct stat st {};
  return ::fstat(listener.get(), &st) == 0 && answer.idiag_inode == st.st_ino;
}

// One line of /proc/net/tcp or tcp6, split into its first ten fields.
// "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
bool SplitFields(std::string_view line, std::array<std::string_view, 10>* fields) {
  size_t i = 0;
  for (std::string_view& field : *fields) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (start == i) return false;
    field = line.substr(start, i - start);
  }
  return true;
}

// A table address, "0100007F:1F90" or 32 hex digits, a colon and the port: each 32-bit word of
// the address as the kernel holds it (network order) printed as one hexadecimal number, and
// the port in host order. Gives the address in the family's words and the port in network
// order.
bool ParseTableAddress(std::string_view text, int family, uint32_t* words, uint16_t* port) {
  const size_t digits = family == AF_INET ? 8 : 32;
  if (text.size() != digits + 5 || text[digits] != ':') return false;
  for (size_t w = 0; w < digits / 8; ++w) {
    const char* begin = text.data() + 8 * w;
    auto [end, err] = std::from_chars(begin, begin + 8, words[w], 16);
    if (err != std::errc() || end != begin + 8) return false;
  }
  uint16_t hostPort = 0;
  const char* begin = text.data() + digits + 1;
  auto [end, err] = std::from_chars(begin, begin + 4, hostPort, 16);
  if (err != std::errc() || end != begin + 4) return false;
  *port = htons(hostPort);
  return true;
}

template <typename T>
bool ParseNumber(std::string_view text, T* value, int base) {
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return err == std::errc() && end == text.data() + text.size();
}

// All of `path`, read in one pass: the kernel makes the table as it is read.
bool ReadWhole(const char* path, std::string* text, int* err) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    *err = errno;
    return false;
  }
  char piece[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      return false;
    }
    if (n == 0) return true;
    text->append(piece, static_cast<size_t>(n));
  }
}

// Looks for the peer of `pair` in one table. True when its line was found; `*result` then
// holds the owner or why there is none.
bool FindInTable(const char* path, int family, const Pair& pair, UidResult* result) {
  std::string text;
  int err = 0;
  if (!ReadWhole(path, &text, &err)) {
    *result = Fail(Errno(path, err));
    return false;
  }
  std::string_view rest = text;
  rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the column names
  while (!rest.empty()) {
    const size_t eol = std::min(rest.size(), rest.find('\n'));
    const std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(std::min(rest.size(), eol + 1));
    std::array<std::string_view, 10> f;
    if (!SplitFields(line, &f)) continue;
    uint32_t local[4] = {}, remote[4] = {};
    uint16_t localPort = 0, remotePort = 0;
    int state = 0;
    uint64_t uid = 0, inode = 0;
    if (!ParseTableAddress(f[1], family, local, &localPort) ||
        !ParseTableAddress(f[2], family, remote, &remotePort) || !ParseNumber(f[3], &state, 16) ||
        !ParseNumber(f[7], &uid, 10) || !ParseNumber(f[9], &inode, 10)) {
      continue;
    }
    if (localPort != pair.peer.port || remotePort != pair.local.port || inode == pair.inode ||
        !SameAddress(family, local, pair.peer, pair.v4) ||
        !SameAddress(family, remote, pair.local, pair.v4)) {
      continue;
    }
    if (std::string why = OwnedState(state, inode); !why.empty()) {
      *result = Fail(std::string(path) + ": " + why);
    } else {
      *result = {static_cast<uid_t>(uid), ""};
    }
    return true;
  }
  *result = Fail(std::string(path) + ": no socket for the peer");
  return false;
}

}  // namespace

OwnerSource PeerOwnerSource() {
  static const OwnerSource source = NetlinkAnswers() ? OwnerSource::kNetlink : OwnerSource::kTables;
  return source;
}

UidResult PeerSocketOwnerByNetlink(int fd) {
  Pair pair;
  if (std::string err = ReadPair(fd, &pair); !err.empty()) return Fail(err);
  inet_diag_msg answer{};
  // The socket whose own (source) end is our peer's address and whose far end is ours.
  if (std::string err = AskNetlink(pair.v4, pair.peer, pair.local, &answer); !err.empty()) {
    return Fail(err);
  }
  if (!IsPeer(answer, pair)) return Fail("netlink: the answer is not the peer's socket");
  if (std::string why = OwnedState(answer.idiag_state, answer.idiag_inode); !why.empty()) {
    return Fail("netlink: " + why);
  }
  return {static_cast<uid_t>(answer.idiag_uid), ""};
}

UidResult PeerSocketOwnerByProcNet(int fd) {
  Pair pair;
  if (std::string err = ReadPair(fd, &pair); !err.empty()) return Fail(err);
  // An IPv4 peer may be an IPv4 socket or an IPv6 one carrying IPv4 addresses mapped.
  UidResult result;
  if (pair.v4 && FindInTable("/proc/net/tcp", AF_INET, pair, &result)) return result;
  const std::string inV4 = pair.v4 ? result.err + "; " : std::string();
  if (FindInTable("/proc/net/tcp6", AF_INET6, pair, &result)) return result;
  return Fail(inV4 + result.err);
}

UidResult PeerSocketOwner(int fd) {
  return PeerOwnerSource() == OwnerSource::kNetlink ? PeerSocketOwnerByNetlink(fd)
                                                    : PeerSocketOwnerByProcNet(fd);
}

UidResult ServerSocketOwner(int fd, int waitMs) {
  constexpr int kStepMs = 5;
  for (int waited = 0;; waited += kStepMs) {
    UidResult owner = PeerSocketOwner(fd);
    if (owner.ok() || !owner.err.ends_with(kPeerNotHeld) || waited >= waitMs) return owner;
    ::usleep(kStepMs * 1000);
  }
}

}  // namespace core::platform
