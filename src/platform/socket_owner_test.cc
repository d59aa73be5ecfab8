#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/unique_fd.h"

namespace core::platform {
namespace {

using Source = UidResult (*)(int);

struct Connection {
  UniqueFd listener;
  UniqueFd client;
  UniqueFd accepted;
};

// How the two ends are made: the listener's family and address, the client's family and the
// address it connects to (an IPv6 client reaches an IPv4 listener through ::ffff:127.0.0.1).
enum class Kind { kIPv4, kIPv6, kMappedClient };

sockaddr_storage Loopback(int family, bool mapped) {
  sockaddr_storage address{};
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    EXPECT_EQ(::inet_pton(AF_INET6, mapped ? "::ffff:127.0.0.1" : "::1", &in6.sin6_addr), 1);
  }
  return address;
}

socklen_t SizeOf(const sockaddr_storage& a) {
  return a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

uint16_t* PortOf(sockaddr_storage& a) {
  return a.ss_family == AF_INET ? &reinterpret_cast<sockaddr_in&>(a).sin_port
                                : &reinterpret_cast<sockaddr_in6&>(a).sin6_port;
}

// A loopback connection; the client's socket is created with file-system user id `clientUid`
// when that is not ours (root only), as a socket created by that user would be. A system
// without IPv6 loopback fails the IPv6 cases: they cannot run as they must.
Connection Connect(uid_t clientUid, Kind kind = Kind::kIPv4) {
  Connection c;
  const int listenFamily = kind == Kind::kIPv6 ? AF_INET6 : AF_INET;
  const int clientFamily = kind == Kind::kIPv4 ? AF_INET : AF_INET6;
  c.listener.Reset(::socket(listenFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address = Loopback(listenFamily, false);
  socklen_t length = SizeOf(address);
  EXPECT_EQ(::bind(c.listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0)
      << std::strerror(errno);
  EXPECT_EQ(::listen(c.listener.get(), 4), 0);
  EXPECT_EQ(::getsockname(c.listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  sockaddr_storage target = Loopback(clientFamily, kind == Kind::kMappedClient);
  *PortOf(target) = *PortOf(address);
  const uid_t own = ::geteuid();
  if (clientUid != own) ::setfsuid(clientUid);
  c.client.Reset(::socket(clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (clientUid != own) ::setfsuid(own);
  EXPECT_EQ(::connect(c.client.get(), reinterpret_cast<sockaddr*>(&target), SizeOf(target)), 0)
      << std::strerror(errno);
  c.accepted.Reset(::accept4(c.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_TRUE(c.accepted.valid());
  return c;
}

class SocketOwnerTest : public ::testing::TestWithParam<Source> {};

TEST_P(SocketOwnerTest, GivesOurUidForBothEndsOfALoopbackConnection) {
  for (Kind kind : {Kind::kIPv4, Kind::kIPv6, Kind::kMappedClient}) {
    Connection c = Connect(::geteuid(), kind);
    for (int fd : {c.accepted.get(), c.client.get()}) {
      UidResult owner = GetParam()(fd);
      ASSERT_TRUE(owner.ok()) << static_cast<int>(kind) << ": " << owner.err;
      EXPECT_EQ(owner.value, ::getuid());
    }
  }
}

// Each end names the other end's owner, never its own socket's.
TEST_P(SocketOwnerTest, NamesThePeersOwnerNotOurs) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to make a socket of another user";
  constexpr uid_t kOther = 65534;
  for (Kind kind : {Kind::kIPv4, Kind::kIPv6, Kind::kMappedClient}) {
    Connection c = Connect(kOther, kind);
    UidResult ofClient = GetParam()(c.accepted.get());
    ASSERT_TRUE(ofClient.ok()) << static_cast<int>(kind) << ": " << ofClient.err;
    EXPECT_EQ(ofClient.value, kOther);
    UidResult ofServer = GetParam()(c.client.get());
    ASSERT_TRUE(ofServer.ok()) << static_cast<int>(kind) << ": " << ofServer.err;
    EXPECT_EQ(ofServer.value, 0u);
  }
}

// A client may send its request and half-close at once: its socket, still held, waits in
// FIN_WAIT2 for the answer and still tells its owner.
TEST_P(SocketOwnerTest, AHalfClosedPeerStillHeldTellsItsOwner) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to make a socket of another user";
  constexpr uid_t kOther = 65534;
  for (Kind kind : {Kind::kIPv4, Kind::kIPv6, Kind::kMappedClient}) {
    Connection c = Connect(kOther, kind);
    ASSERT_EQ(::send(c.client.get(), "GET / HTTP/1.1\r\n\r\n", 18, 0), 18);
    ASSERT_EQ(::shutdown(c.client.get(), SHUT_WR), 0);
    // The FIN reaches the accepted end at once on loopback; allow a moment all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    UidResult owner = GetParam()(c.accepted.get());
    ASSERT_TRUE(owner.ok()) << static_cast<int>(kind) << ": " << owner.err;
    EXPECT_EQ(owner.value, kOther);
  }
}

// Once its process has closed it, the peer's socket (in FIN_WAIT2, no inode) has no owner to
// tell, whatever user id the kernel still keeps with it.
TEST_P(SocketOwnerTest, FailsClosedWhenNoProcessHoldsThePeer) {
  for (Kind kind : {Kind::kIPv4, Kind::kIPv6, Kind::kMappedClient}) {
    Connection c = Connect(::geteuid(), kind);
    c.client.Reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    UidResult owner = GetParam()(c.accepted.get());
    EXPECT_FALSE(owner.ok()) << static_cast<int>(kind);
  }
}

TEST_P(SocketOwnerTest, FailsForWhatIsNotAConnectedTcpSocket) {
  UniqueFd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_FALSE(GetParam()(unconnected.get()).ok());
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  EXPECT_FALSE(GetParam()(a.get()).ok());
  EXPECT_FALSE(GetParam()(-1).ok());
}

TEST(PeerOwnerSourceTest, NetlinkAnswersHere) {
  // This system's kernel has socket diagnostics: the tables are never read for a refusal.
  EXPECT_EQ(PeerOwnerSource(), OwnerSource::kNetlink);
}

INSTANTIATE_TEST_SUITE_P(Sources, SocketOwnerTest,
                         ::testing::Values(&PeerSocketOwnerByNetlink, &PeerSocketOwnerByProcNet,
                                           &PeerSocketOwner),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return info.index == 0   ? std::string("Netlink")
                                  : info.index == 1 ? std::string("ProcNet")
                                                    : std::string("Either");
                         });

}  // namespace
}  // namespace core::platform
