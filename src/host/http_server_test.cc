#include "host/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/routes.h"
#include "platform/unique_fd.h"
#include "rpc/grpc_web_server.h"
#include "task/task_manager.h"
#include "testing/output_capture.h"

namespace core::host {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct Received {
  std::string bytes;
  bool closed = false;  // the server ended the connection (end of file or reset)
};

// Reads until the server closes the connection or `wait` passes.
Received ReadUntilClosed(int fd, milliseconds wait) {
  Received r;
  const auto until = steady_clock::now() + wait;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - steady_clock::now());
    if (left.count() <= 0) return r;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      r.closed = true;
      return r;
    }
    r.bytes.append(buffer, static_cast<size_t>(n));
  }
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server closed: what follows shows it
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string Post(size_t length, std::string_view extraHeaders = "") {
  return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) +
         "\r\n" + std::string(extraHeaders) + "\r\n";
}

constexpr std::string_view kGetInfo = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// Answers to requests with this header end with the connection, so a read returns at once.
constexpr std::string_view kClose = "Connection: close\r\n";

class HttpServerTest : public ::testing::Test {
 protected:
  ~HttpServerTest() override {
    if (!server_) return;
    server_->Stop();
    serving_.join();
    // Connection threads use the server: wait for the last to end.
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    while (server_->OpenConnections() > 0 && steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  void Start(ServerLimits limits) {
    Listen(limits);
    Serve();
  }
  // The two halves of Start: between them, clients connect (the kernel completes their
  // connections) while nothing is accepted yet.
  void Listen(ServerLimits limits, const std::string& address = "127.0.0.1:0") {
    server_ = std::make_unique<HttpServer>(front_, limits);
    ASSERT_FALSE(server_->Listen(address));
  }
  void Serve() {
    serving_ = std::thread([this] { server_->Serve().IgnoreError(); });  // ends with Stop
  }

  // How a client reaches the server: IPv4, IPv6 (::1), or an IPv6 socket carrying the IPv4
  // address mapped (::ffff:127.0.0.1).
  enum class Via { kIPv4, kIPv6, kMapped };

  // A connection to the server; its socket is made as user `uid` when that is given (root
  // only), as that user's own socket would be.
  platform::UniqueFd Connect(uid_t uid = static_cast<uid_t>(-1), Via via = Via::kIPv4) {
    const uid_t own = ::geteuid();
    if (uid != static_cast<uid_t>(-1)) ::setfsuid(uid);
    platform::UniqueFd fd(
        ::socket(via == Via::kIPv4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (uid != static_cast<uid_t>(-1)) ::setfsuid(own);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (via == Via::kIPv4) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in.sin_port = htons(server_->Port());
      length = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, via == Via::kIPv6 ? "::1" : "::ffff:127.0.0.1", &in6.sin6_addr);
      in6.sin6_port = htons(server_->Port());
      length = sizeof in6;
    }
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0)
        << std::strerror(errno);
    return fd;
  }

  void WaitForOpenConnections(size_t n) {
    const auto until = steady_clock::now() + std::chrono::seconds(5);
    while (server_->OpenConnections() != n && steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(server_->OpenConnections(), n);
  }

  testing::OutputCapture capture_;
  task::taskManager manager_{{}};
  rpc::GrpcWebServer rpc_{{}};
  std::unique_ptr<Router> router_ = MakeRouter(manager_, false);
  FrontHandler front_{&rpc_, router_.get()};
  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
};

TEST_F(HttpServerTest, ServesItsOwnUserAndClosesOnAnyoneElseBeforeAnswering) {
  Start({});
  platform::UniqueFd own = Connect();
  SendAll(own.get(), "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kClose) + "\r\n");
  Received answer = ReadUntilClosed(own.get(), milliseconds(5000));
  EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.bytes;

  ASSERT_EQ(::geteuid(), 0u) << "needs root to make a socket of another user";
  platform::UniqueFd other = Connect(65534);
  SendAll(other.get(), kGetInfo);
  Received refused = ReadUntilClosed(other.get(), milliseconds(2000));
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  EXPECT_EQ(capture_.LinesContaining("refused 1 connection(s) of user 65534").size(), 1u)
      << capture_.Text();
}

// The user's own clients in every form the kernel gives them: through an IPv6 socket to the
// IPv4 listener, and ones that send their request and half-close at once (their sockets wait
// in FIN_WAIT2 for the answer by the time the server looks).
TEST_F(HttpServerTest, OwnClientsThatAreMappedOrHalfClosedAreServed) {
  Listen({});
  const std::string request =
      "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kClose) + "\r\n";
  std::vector<platform::UniqueFd> clients;
  for (Via via : {Via::kIPv4, Via::kMapped}) {
    for (bool halfClose : {false, true}) {
      platform::UniqueFd fd = Connect(static_cast<uid_t>(-1), via);
      SendAll(fd.get(), request);
      if (halfClose) {
        ASSERT_EQ(::shutdown(fd.get(), SHUT_WR), 0);
      }
      clients.push_back(std::move(fd));
    }
  }
  // The FINs are on their way before anything is accepted.
  std::this_thread::sleep_for(milliseconds(50));
  Serve();
  for (size_t i = 0; i < clients.size(); ++i) {
    Received answer = ReadUntilClosed(clients[i].get(), milliseconds(5000));
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i << ": " << answer.bytes;
  }
  EXPECT_TRUE(capture_.LinesContaining("refused").empty()) << capture_.Text();
}

// A listener on [::1] serves the user's IPv6 clients and refuses everyone else's, as the IPv4
// one does; it takes no IPv4 clients.
TEST_F(HttpServerTest, AnIPv6ListenerChecksItsPeersToo) {
  Listen({}, "[::1]:0");
  ASSERT_NE(server_->Port(), 0);
  Serve();
  platform::UniqueFd own = Connect(static_cast<uid_t>(-1), Via::kIPv6);
  SendAll(own.get(), "GET /info HTTP/1.1\r\nHost: [::1]\r\n" + std::string(kClose) + "\r\n");
  Received answer = ReadUntilClosed(own.get(), milliseconds(5000));
  EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.bytes;

  ASSERT_EQ(::geteuid(), 0u) << "needs root to make a socket of another user";
  platform::UniqueFd other = Connect(65534, Via::kIPv6);
  SendAll(other.get(), kGetInfo);
  Received refused = ReadUntilClosed(other.get(), milliseconds(2000));
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  EXPECT_EQ(capture_.LinesContaining("refused 1 connection(s) of user 65534").size(), 1u)
      << capture_.Text();

  platform::UniqueFd v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server_->Port());
  EXPECT_NE(::connect(v4.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

TEST_F(HttpServerTest, DeadlinesForTheHeadTheBodyAndAnIdleConnection) {
  Start({.headerTimeout = milliseconds(200),
         .bodyStallTimeout = milliseconds(200),
         .idleTimeout = milliseconds(300)});
  // A head that never ends.
  platform::UniqueFd slowHead = Connect();
  SendAll(slowHead.get(), "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  // A body that stops halfway.
  platform::UniqueFd slowBody = Connect();
  SendAll(slowBody.get(), Post(100) + std::string(50, 'b'));
  // A kept-alive connection: its second request comes before the idle limit, its third never.
  platform::UniqueFd idle = Connect();
  SendAll(idle.get(), kGetInfo);
  std::this_thread::sleep_for(milliseconds(150));
  SendAll(idle.get(), kGetInfo);

  const auto start = steady_clock::now();
  Received head = ReadUntilClosed(slowHead.get(), milliseconds(3000));
  Received body = ReadUntilClosed(slowBody.get(), milliseconds(3000));
  Received kept = ReadUntilClosed(idle.get(), milliseconds(3000));
  // Each is closed by its deadline, long before a read here gives up.
  EXPECT_LT(steady_clock::now() - start, milliseconds(4000));
  EXPECT_TRUE(head.closed);
  EXPECT_EQ(head.bytes, "");
  EXPECT_TRUE(body.closed);
  EXPECT_EQ(body.bytes, "");
  EXPECT_TRUE(kept.closed);
  size_t answers = 0;
  for (size_t at = kept.bytes.find("HTTP/1.1 200 OK"); at != std::string::npos;
       at = kept.bytes.find("HTTP/1.1 200 OK", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 2u) << kept.bytes;
}

TEST_F(HttpServerTest, BodiesWaitForTheBudgetOrGet503) {
  Start({.bodyStallTimeout = milliseconds(400), .bodyBudget = 1000});
  // Holds 800 of the 1000 bytes while it sends its body slowly, a byte every 50 ms.
  platform::UniqueFd holder = Connect();
  SendAll(holder.get(), Post(800, kClose) + std::string(780, 'a'));
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_EQ(server_->Budget().InUse(), 800u);

  // Whole, but over the budget left: it waits, unanswered, and gets room once the holder ends.
  platform::UniqueFd waiting = Connect();
  SendAll(waiting.get(), Post(300, kClose) + std::string(300, 'b'));
  EXPECT_EQ(ReadUntilClosed(waiting.get(), milliseconds(150)).bytes, "");
  SendAll(holder.get(), std::string(20, 'a'));
  EXPECT_EQ(ReadUntilClosed(holder.get(), milliseconds(5000)).bytes.rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(ReadUntilClosed(waiting.get(), milliseconds(5000)).bytes.rfind("HTTP/1.1 404", 0), 0u);

  // No room within the stall deadline: 503.
  platform::UniqueFd holder2 = Connect();
  SendAll(holder2.get(), Post(800) + "a");
  std::this_thread::sleep_for(milliseconds(50));
  platform::UniqueFd refused = Connect();
  SendAll(refused.get(), Post(300) + std::string(300, 'b'));
  std::thread trickle([&] {
    for (int i = 0; i < 16; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
      SendAll(holder2.get(), "a");
    }
  });
  Received busy = ReadUntilClosed(refused.get(), milliseconds(2000));
  trickle.join();
  EXPECT_EQ(busy.bytes.rfind("HTTP/1.1 503", 0), 0u) << busy.bytes;
  EXPECT_TRUE(busy.closed);

  // More than the whole budget can never fit: 503 at once.
  holder2.Reset();
  platform::UniqueFd huge = Connect();
  SendAll(huge.get(), Post(2000));
  EXPECT_EQ(ReadUntilClosed(huge.get(), milliseconds(5000)).bytes.rfind("HTTP/1.1 503", 0), 0u);
  // Two refusals within a minute: one line.
  EXPECT_EQ(capture_.LinesContaining("refused 1 request(s) with 503").size(), 1u)
      << capture_.Text();
  EXPECT_EQ(capture_.LinesContaining("request(s) with 503").size(), 1u);
}

// Declaring a large body takes nothing: slow uploads that announce the largest size hold only
// what they have sent, and others' bodies go through beside them.
TEST_F(HttpServerTest, SlowUploadsHoldOnlyWhatTheySent) {
  Start({});  // the slow four stay well within the body stall deadline
  std::vector<platform::UniqueFd> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(Connect());
    SendAll(slow.back().get(), Post(kBodyLimit) + std::string(1000, 's'));
  }
  WaitForOpenConnections(4);
  platform::UniqueFd fd = Connect();
  const size_t length = 1 << 20;
  std::thread send([&] { SendAll(fd.get(), Post(length, kClose) + std::string(length, 'm')); });
  Received r = ReadUntilClosed(fd.get(), milliseconds(10000));
  send.join();
  EXPECT_EQ(r.bytes.rfind("HTTP/1.1 404", 0), 0u) << r.bytes.substr(0, 100);
  // The slow four hold what they sent and one read each, not the 32 MiB they announced.
  EXPECT_LT(server_->Budget().InUse(), 1u << 20);
}

// A body whose next bytes find no room is not read on; at its stall deadline it gets 503 and
// its bytes go back before the answer.
TEST_F(HttpServerTest, ABodyWithoutRoomWaitsThen503AndGivesItsBytesBack) {
  Start({.bodyStallTimeout = milliseconds(500), .bodyBudget = 1 << 20});
  // Holds what it sent of the body it announced, and stays under the stall deadline.
  platform::UniqueFd holder = Connect();
  SendAll(holder.get(), Post(1000 << 10) + std::string(600 << 10, 'h'));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(milliseconds(100));
      SendAll(holder.get(), "h");
    }
  });
  // Once all it sent is read: those bytes and one read ahead, never the 1000 KiB announced.
  constexpr size_t kHeld = (600u << 10) + (64u << 10);
  const auto until = steady_clock::now() + std::chrono::seconds(5);
  while (server_->Budget().InUse() < kHeld && steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  const size_t held = server_->Budget().InUse();
  EXPECT_GE(held, kHeld);
  EXPECT_LE(held, kHeld + 1024);  // and the bytes it trickles meanwhile

  platform::UniqueFd refused = Connect();
  std::thread send([&] { SendAll(refused.get(), Post(900 << 10) + std::string(900 << 10, 'r')); });
  // Taken in part, then held up: the budget is full, with both holding bytes.
  while (server_->Budget().InUse() <= held + 1024 && steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_GT(server_->Budget().InUse(), held + 1024);
  Received busy = ReadUntilClosed(refused.get(), milliseconds(5000));
  EXPECT_EQ(busy.bytes.rfind("HTTP/1.1 503", 0), 0u) << busy.bytes.substr(0, 100);
  // The answer came after its bytes were given back, though the close may still linger.
  EXPECT_LE(server_->Budget().InUse(), kHeld + 1024);
  ::shutdown(refused.get(), SHUT_RDWR);
  send.join();
  stop.store(true);
  trickle.join();
}

// A client that asks and never reads the answer holds its connection only as long as the
// write stall limit.
TEST_F(HttpServerTest, AWriteWithoutProgressDropsItsConnection) {
  router_->Get("/big", [](RouteContext& c) { c.response.body.assign(32 << 20, 'x'); });
  Start({.writeStallTimeout = milliseconds(300)});
  platform::UniqueFd fd = Connect();
  SendAll(fd.get(), "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  WaitForOpenConnections(1);
  const auto until = steady_clock::now() + std::chrono::seconds(10);
  while (server_->OpenConnections() > 0 && steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(server_->OpenConnections(), 0u);
}

TEST_F(HttpServerTest, ALargestMessageFitsTheDefaultBudget) {
  Start({});
  platform::UniqueFd fd = Connect();
  const size_t length = (4u << 20) + 5;  // a 4 MiB message in its frame
  std::thread send([&] { SendAll(fd.get(), Post(length, kClose) + std::string(length, 'm')); });
  Received r = ReadUntilClosed(fd.get(), milliseconds(10000));
  send.join();
  EXPECT_EQ(r.bytes.rfind("HTTP/1.1 404", 0), 0u) << r.bytes.substr(0, 100);
}

TEST_F(HttpServerTest, ConnectionsBeyondTheCapGet503) {
  Start({.maxConnections = 2});
  platform::UniqueFd a = Connect();
  platform::UniqueFd b = Connect();
  WaitForOpenConnections(2);
  platform::UniqueFd c = Connect();
  SendAll(c.get(), kGetInfo);
  Received r = ReadUntilClosed(c.get(), milliseconds(2000));
  EXPECT_EQ(r.bytes.rfind("HTTP/1.1 503", 0), 0u) << r.bytes;
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(capture_.LinesContaining("refused 1 connection(s) with 503").size(), 1u);
  // The open ones are served as ever.
  SendAll(a.get(), "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kClose) + "\r\n");
  EXPECT_EQ(ReadUntilClosed(a.get(), milliseconds(5000)).bytes.rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(HttpServerTest, OversizedHeaderFieldOrBlockGets431) {
  Start({});
  const std::string field = "X-Big: " + std::string(70 << 10, 'x') + "\r\n";
  std::string manyFields;
  for (int i = 0; i < 40; ++i)
    manyFields += "X-F" + std::to_string(i) + ": " + std::string(30 << 10, 'y') + "\r\n";
  for (const std::string& extra : {field, manyFields}) {
    platform::UniqueFd fd = Connect();
    std::thread send(
        [&] { SendAll(fd.get(), "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n"); });
    Received r = ReadUntilClosed(fd.get(), milliseconds(2000));
    send.join();
    EXPECT_EQ(r.bytes.rfind("HTTP/1.1 431", 0), 0u) << r.bytes.substr(0, 100);
  }
}

TEST(ConnectionCapTest, ThousandTwentyFourOrTheLimitLessWhatFilesNeed) {
  EXPECT_EQ(ConnectionCap(1048576), 1024u);
  EXPECT_EQ(ConnectionCap(1152), 1024u);
  EXPECT_EQ(ConnectionCap(1024), 896u);
  EXPECT_EQ(ConnectionCap(256), 128u);
  EXPECT_EQ(ConnectionCap(100), 50u);
}

}  // namespace
}  // namespace core::host
