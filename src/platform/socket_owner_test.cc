#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

// A loopback connection; the client's socket is created with file-system user id `clientUid`
// when that is not ours (root only), as a socket created by that user would be.
Connection Connect(uid_t clientUid) {
  Connection c;
  c.listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(c.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(c.listener.get(), 4), 0);
  EXPECT_EQ(::getsockname(c.listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uid_t own = ::geteuid();
  if (clientUid != own) ::setfsuid(clientUid);
  c.client.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (clientUid != own) ::setfsuid(own);
  EXPECT_EQ(::connect(c.client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  c.accepted.Reset(::accept4(c.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_TRUE(c.accepted.valid());
  return c;
}

class SocketOwnerTest : public ::testing::TestWithParam<Source> {};

TEST_P(SocketOwnerTest, GivesOurUidForBothEndsOfALoopbackConnection) {
  Connection c = Connect(::geteuid());
  for (int fd : {c.accepted.get(), c.client.get()}) {
    UidResult owner = GetParam()(fd);
    ASSERT_TRUE(owner.ok()) << owner.err;
    EXPECT_EQ(owner.value, ::getuid());
  }
}

// Each end names the other end's owner, never its own socket's.
TEST_P(SocketOwnerTest, NamesThePeersOwnerNotOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a socket of another user";
  constexpr uid_t kOther = 65534;
  Connection c = Connect(kOther);
  UidResult ofClient = GetParam()(c.accepted.get());
  ASSERT_TRUE(ofClient.ok()) << ofClient.err;
  EXPECT_EQ(ofClient.value, kOther);
  UidResult ofServer = GetParam()(c.client.get());
  ASSERT_TRUE(ofServer.ok()) << ofServer.err;
  EXPECT_EQ(ofServer.value, 0u);
}

TEST_P(SocketOwnerTest, FailsClosedWhenThePeerIsNotEstablished) {
  Connection c = Connect(::geteuid());
  c.client.Reset();  // the client's socket goes to FIN_WAIT2, or away
  // The close reaches the accepted end at once on loopback; allow a moment all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  UidResult owner = GetParam()(c.accepted.get());
  EXPECT_FALSE(owner.ok());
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
