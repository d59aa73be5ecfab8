#include "rpc/rpc_service.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "rpc/fake_transport.h"
#include "rpc/grpc_web_server.h"
#include "task/task_manager.h"
#include "testing/temp_dir.h"

namespace core::rpc {
namespace {

using namespace std::string_literals;
using ProgressStream = fakes::FakeStream<CompressProgressResponse>;

// A service over a manager of its own, whose events go to the service's progress streams.
struct ServiceUnderTest {
  testing::TempDir dir;
  ProgressEvents events;
  std::shared_ptr<engine::PathRegistry> paths = std::make_shared<engine::PathRegistry>();
  task::taskManager manager{
      {.folders = {.cacheDir = dir.Path("cache")}, .paths = paths, .listener = &events}};
  RpcService service{manager, events, paths};
};

// Runs CompressProgress on its own thread until the stream's client goes away.
class ProgressCall {
 public:
  ProgressCall(RpcService* service, ProgressStream* stream) : stream_(stream) {
    thread_ = std::thread([=, this] { err_ = service->CompressProgress(EmptyRequest(), *stream); });
    stream->context().AwaitWaits(1);  // the slot is filled before the call waits
  }
  // The client goes away; returns once the call has returned.
  void End() {
    stream_->context().End();
    thread_.join();
    stream_->MarkEnded();
    EXPECT_FALSE(err_);
  }

 private:
  ProgressStream* stream_;
  std::thread thread_;
  util::Error err_;
};

TEST(RpcServiceTest, FeedMessagesGoToTheOpenProgressStreamOnly) {
  ServiceUnderTest t;
  RpcService& service = t.service;
  t.events.SendStart(1);  // no stream open: dropped without harm
  ProgressStream stream;
  ProgressCall call(&service, &stream);
  t.events.SendStart(7);
  t.events.SendSuccess(8, 12345);
  t.events.SendFailed(9, util::Error::New("tool: bad \xff\xe4\xb8 byte"));
  call.End();
  t.events.SendFailed(10, util::Error::New("late"));

  std::vector<CompressProgressResponse> got = stream.messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].SerializeAsString(), "\x08\x07");  // START carries the id only
  EXPECT_EQ(got[1].id(), 8u);
  EXPECT_EQ(got[1].status(), CompressProgressResponse::SUCCESS);
  EXPECT_EQ(got[1].compressed_size(), 12345);
  EXPECT_EQ(got[2].id(), 9u);
  EXPECT_EQ(got[2].status(), CompressProgressResponse::FAILED);
  EXPECT_EQ(got[2].error(), "tool: bad ??? byte");
  EXPECT_EQ(got[2].compressed_size(), 0);
  EXPECT_EQ(stream.sentAfterEnd(), 0);
}

TEST(RpcServiceTest, EndOfAReplacedProgressCallKeepsTheNewerOne) {
  ServiceUnderTest t;
  RpcService& service = t.service;
  ProgressStream older, newer;
  ProgressCall olderCall(&service, &older);
  ProgressCall newerCall(&service, &newer);
  t.events.SendStart(1);
  olderCall.End();
  t.events.SendStart(2);
  newerCall.End();
  t.events.SendStart(3);
  EXPECT_TRUE(older.messages().empty());
  ASSERT_EQ(newer.messages().size(), 2u);
  EXPECT_EQ(newer.messages()[0].id(), 1u);
  EXPECT_EQ(newer.messages()[1].id(), 2u);
  EXPECT_EQ(older.sentAfterEnd() + newer.sentAfterEnd(), 0);
}

// Every WatchProgress call gets every event beside the slot's call, in order, until it leaves.
TEST(RpcServiceTest, EveryWatcherGetsEveryEventBesideTheSlot) {
  ServiceUnderTest t;
  RpcService& service = t.service;
  ProgressStream slotStream, first, second;
  ProgressCall slotCall(&service, &slotStream);
  std::thread firstCall([&] { EXPECT_FALSE(service.WatchProgress(EmptyRequest(), first)); });
  std::thread secondCall([&] { EXPECT_FALSE(service.WatchProgress(EmptyRequest(), second)); });
  first.context().AwaitWaits(1);
  second.context().AwaitWaits(1);
  t.events.SendStart(1);
  t.events.SendSuccess(1, 10);
  first.context().End();
  firstCall.join();
  first.MarkEnded();
  t.events.SendFailed(2, util::Error::New("no"));
  second.context().End();
  secondCall.join();
  slotCall.End();

  auto ids = [](ProgressStream& s) {
    std::vector<std::pair<uint64_t, int>> out;
    for (const auto& m : s.messages()) out.emplace_back(m.id(), m.status());
    return out;
  };
  using Events = std::vector<std::pair<uint64_t, int>>;
  const Events all = {{1, CompressProgressResponse::START},
                      {1, CompressProgressResponse::SUCCESS},
                      {2, CompressProgressResponse::FAILED}};
  EXPECT_EQ(ids(slotStream), all);
  EXPECT_EQ(ids(second), all);
  EXPECT_EQ(ids(first), Events(all.begin(), all.begin() + 2));
  EXPECT_EQ(first.sentAfterEnd(), 0);
}

// A context that never sleeps: it notes each deadline it is asked to wait for, and when it was
// asked, and reports the client gone on the `endOn`-th wait.
class ScriptedContext : public CallContext {
 public:
  explicit ScriptedContext(int endOn) : endOn_(endOn) {}
  bool WaitDone(std::chrono::steady_clock::time_point deadline) override {
    deadlines.push_back(deadline);
    asked.push_back(std::chrono::steady_clock::now());
    return static_cast<int>(deadlines.size()) >= endOn_;
  }
  void Cancel() override { ADD_FAILURE() << "a tick stream is never cut off"; }
  std::vector<std::chrono::steady_clock::time_point> deadlines;
  std::vector<std::chrono::steady_clock::time_point> asked;

 private:
  int endOn_;
};

class ScriptedTickStream : public ServerStream<Tick> {
 public:
  explicit ScriptedTickStream(int endOn) : context(endOn) {}
  util::Error Send(const Tick& tick) override {
    waitsAtSend.push_back(context.deadlines.size());
    ticks.push_back(tick);
    return {};
  }
  CallContext& Context() override { return context; }
  ScriptedContext context;
  std::vector<Tick> ticks;
  std::vector<size_t> waitsAtSend;
};

TEST(RpcServiceTest, TickFirstAfterOneSecondThenEverySecondUntilTheClientLeaves) {
  ServiceUnderTest t;
  RpcService& service = t.service;
  ScriptedTickStream stream(/*endOn=*/4);
  auto steadyBefore = std::chrono::steady_clock::now();
  auto wallBefore = std::chrono::system_clock::now();
  EXPECT_FALSE(service.SubscribeTick(EmptyRequest(), stream));
  auto wallAfter = std::chrono::system_clock::now();

  // The first deadline is one second after the call began, by the clock read between the
  // start and the first wait, however long the machine took in between.
  const auto& deadlines = stream.context.deadlines;
  const auto& asked = stream.context.asked;
  ASSERT_EQ(deadlines.size(), 4u);
  EXPECT_GE(deadlines[0], steadyBefore + std::chrono::seconds(1));
  EXPECT_LE(deadlines[0], asked[0] + std::chrono::seconds(1));
  // Then one second apart; a wait asked for only after its deadline had passed (a thread held
  // up for a second) skips the ticks it missed, so its deadline is whole seconds later.
  for (size_t i = 1; i < 4; ++i) {
    const auto gap = deadlines[i] - deadlines[i - 1];
    if (asked[i] < deadlines[i - 1] + std::chrono::seconds(1)) {
      EXPECT_EQ(gap, std::chrono::seconds(1)) << i;
    } else {
      EXPECT_GT(gap, std::chrono::seconds(1)) << i;
      EXPECT_EQ(gap % std::chrono::seconds(1), std::chrono::seconds(0)) << i;
    }
  }
  // One tick after each wait that ended by its deadline, none before the first wait and none
  // after the client left.
  EXPECT_EQ(stream.waitsAtSend, (std::vector<size_t>{1, 2, 3}));
  auto secs = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  for (const Tick& tick : stream.ticks) {
    EXPECT_GE(tick.timestamp(), secs(wallBefore));
    EXPECT_LE(tick.timestamp(), secs(wallAfter));
  }
}

TEST(RpcServiceTest, ServesTheSchemaMethodsAndRoutesTheTaskCallsToItsManager) {
  ServiceUnderTest t;
  RpcService& service = t.service;
  std::vector<Method> methods = service.Methods();
  const google::protobuf::ServiceDescriptor* schema =
      EmptyRequest::descriptor()->file()->FindServiceByName("Service");
  ASSERT_NE(schema, nullptr);
  ASSERT_EQ(methods.size(), static_cast<size_t>(schema->method_count()));
  for (int i = 0; i < schema->method_count(); ++i) {
    EXPECT_EQ(methods[i].path, "/Service/" + schema->method(i)->name());
  }

  // Empty requests: the five manager calls answer one message and status 0; a synchronous
  // compression of the empty path fails with the pipeline's error as status 2.
  GrpcWebServer server(std::move(methods));
  for (const char* name : {"Compress", "Restore", "Remove", "Include", "List"}) {
    fakes::FakeTransport transport;
    server.Serve("/Service/"s + name, "application/grpc-web", MessageFrame(""), {}, transport);
    const auto record = transport.Get();
    ASSERT_EQ(record.chunks.size(), 2u) << name;
    EXPECT_EQ(record.chunks[1], TrailerFrame({})) << name;
  }
  fakes::FakeTransport transport;
  server.Serve("/Service/CompressSync", "application/grpc-web", MessageFrame(""), {}, transport);
  const auto record = transport.Get();
  const std::string* status = FindHeader(record.headers, "grpc-status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(*status, "2");
  EXPECT_TRUE(record.chunks.empty());
}

TEST(RpcServiceTest, ProgressCallThroughTheServerEndsCleanlyWhenTheClientLeaves) {
  ServiceUnderTest t;
  RpcService& service = t.service;
  GrpcWebServer server(service.Methods());
  fakes::FakeTransport transport;
  std::thread call([&] {
    server.Serve("/Service/CompressProgress", "application/grpc-web", MessageFrame(""), {},
                 transport);
  });
  transport.context().AwaitWaits(1);
  t.events.SendStart(5);
  transport.context().End();
  call.join();
  t.events.SendStart(6);
  auto record = transport.Get();
  CompressProgressResponse start;
  start.set_id(5);
  ASSERT_EQ(record.chunks.size(), 2u);
  EXPECT_EQ(record.chunks[0], MessageFrame(start.SerializeAsString()));
  EXPECT_EQ(record.chunks[1], TrailerFrame({}));
  EXPECT_EQ(record.callsAfterEnd, 0);
}

}  // namespace
}  // namespace core::rpc
