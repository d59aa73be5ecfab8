#include "host/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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
    server_ = std::make_unique<HttpServer>(front_, limits);
    ASSERT_FALSE(server_->Listen("127.0.0.1:0"));
    serving_ = std::thread([this] { server_->Serve().IgnoreError(); });  // ends with Stop
  }

  // A connection to the server; its socket is made as user `uid` when that is given (root
  // only), as that user's own socket would be.
  platform::UniqueFd Connect(uid_t uid = static_cast<uid_t>(-1)) {
    const uid_t own = ::geteuid();
    if (uid != static_cast<uid_t>(-1)) ::setfsuid(uid);
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (uid != static_cast<uid_t>(-1)) ::setfsuid(own);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server_->Port());
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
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

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a socket of another user";
  platform::UniqueFd other = Connect(65534);
  SendAll(other.get(), kGetInfo);
  Received refused = ReadUntilClosed(other.get(), milliseconds(2000));
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  EXPECT_EQ(capture_.LinesContaining("refused 1 connection(s) of user 65534").size(), 1u)
      << capture_.Text();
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
