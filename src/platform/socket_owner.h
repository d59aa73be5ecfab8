// Who is at the other end of a local TCP connection: the user id that owns the peer's socket,
// the one whose local address is the connection's remote address and whose remote address is
// the connection's local one (never the connection's own socket, which lists the same pair
// the other way round). The peer must be an established IPv4 socket on this machine; anything
// else, or a source that cannot tell, is an error, so a caller that refuses on error fails
// closed. Callable from any thread; calls share nothing.
#pragma once

#include <sys/types.h>

#include <string>

namespace core::platform {

// A user id, or the reason there is none. The platform layer's form of the project's
// value-and-error pair (it sits below the Error type): `err` is empty exactly when `value`
// holds the owner.
struct [[nodiscard]] UidResult {
  uid_t value = 0;
  std::string err;

  bool ok() const { return err.empty(); }
};

// The owner of the socket at the other end of `fd`, a connected IPv4 TCP socket (either end:
// an accepted one or a client's): asks socket diagnostics over netlink, then the kernel's
// table of TCP sockets; an error only when both fail.
UidResult PeerSocketOwner(int fd);

// The two sources on their own. Netlink: one inet_diag request for the exact address pair.
// Table: the line of /proc/net/tcp whose local address is the connection's remote one.
UidResult PeerSocketOwnerByNetlink(int fd);
UidResult PeerSocketOwnerByProcNet(int fd);

}  // namespace core::platform
