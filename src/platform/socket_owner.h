// Who is at the other end of a local TCP connection: the user id that owns the peer's socket,
// the one whose local address is the connection's remote address and whose remote address is
// the connection's local one (never the connection's own socket, which lists the same pair
// the other way round). IPv4, IPv6 and IPv4-mapped IPv6 sockets on either end. The peer's
// socket must be held by a process and established, or half-closed by it after sending
// (FIN_WAIT1, FIN_WAIT2); a socket in TIME_WAIT or one no process holds any more has no owner
// to tell. Anything else, or a source that cannot tell, is an error, so a caller that refuses
// on error fails closed. Callable from any thread; calls share nothing.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace core::platform {

// A user id, or the reason there is none. The platform layer's form of the project's
// value-and-error pair (it sits below the Error type): `err` is empty exactly when `value`
// holds the owner.
struct [[nodiscard]] UidResult {
  uid_t value = 0;
  std::string err;

  bool ok() const { return err.empty(); }
};

// Where the owner of a peer's socket can be learnt on this system. Netlink socket diagnostics
// answer one exact question in microseconds, whatever the number of sockets; the kernel's
// tables of TCP sockets must be read whole, so their cost grows with every socket on the
// system, which any local account can inflate.
enum class OwnerSource { kNetlink, kTables };

// Which source this system offers: netlink when it answers a question about a socket of this
// process's own, else the tables. Found once, at the first call; later calls only read it.
OwnerSource PeerOwnerSource();

// The owner of the socket at the other end of `fd`, a connected TCP socket (either end: an
// accepted one or a client's), from the source PeerOwnerSource names. Netlink's answer is
// final: the tables are never read where netlink works.
UidResult PeerSocketOwner(int fd);

// Why PeerSocketOwner refuses a peer socket that no process holds: closed by its process, or,
// seen from a client, one the server has not accepted yet.
inline constexpr std::string_view kPeerNotHeld = "no process holds the peer's socket";

// PeerSocketOwner for a client's own connection to a server: a connection the server has not
// accepted yet is asked again, for up to `waitMs`, so that a client checking right after
// connecting is not refused by that race.
UidResult ServerSocketOwner(int fd, int waitMs = 2000);

// The two sources on their own. Netlink: one inet_diag request for the exact address pair.
// Tables: the line of /proc/net/tcp or /proc/net/tcp6 whose local address is the
// connection's remote one.
UidResult PeerSocketOwnerByNetlink(int fd);
UidResult PeerSocketOwnerByProcNet(int fd);

}  // namespace core::platform
