#include "rpc/progress_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rpc/fake_transport.h"

namespace core::rpc {
namespace {

using Stream = fakes::FakeStream<CompressProgressResponse>;

CompressProgressResponse Event(uint64_t id) {
  CompressProgressResponse m;
  m.set_id(id);
  return m;
}

// A client that stopped reading: every write blocks until the server closes the connection,
// as a write on a full socket does, and then fails.
class StalledStream : public ServerStream<CompressProgressResponse> {
 public:
  util::Error Send(const CompressProgressResponse&) override {
    writes.fetch_add(1);
    context.WaitUntilDone();
    return util::Error::New("connection closed");
  }
  CallContext& Context() override { return context; }

  fakes::FakeContext context;
  std::atomic<int> writes{0};
};

TEST(ProgressFeedTest, AStalledClientIsCutOffAndNeverHoldsUpTheSender) {
  StalledStream stream;
  ProgressFeed feed(&stream, /*capacity=*/3);
  std::thread pump([&] { feed.Pump(); });
  ASSERT_TRUE(feed.Offer(Event(1)));
  while (stream.writes.load() == 0) std::this_thread::yield();  // the pump is stuck writing 1

  // The sender goes on without waiting: three events fit, the fourth cuts the client off.
  for (uint64_t id = 2; id <= 4; ++id) EXPECT_TRUE(feed.Offer(Event(id))) << id;
  EXPECT_FALSE(stream.context.Cancelled());
  EXPECT_FALSE(feed.Offer(Event(5)));
  EXPECT_TRUE(stream.context.Cancelled());
  pump.join();  // the closed connection freed the blocked write
  EXPECT_TRUE(feed.CutOff());
  EXPECT_FALSE(feed.Offer(Event(6)));
  EXPECT_EQ(stream.writes.load(), 1);
}

TEST(ProgressFeedTest, ConcurrentOffersArriveWholeInEachSendersOrderWithoutOverlap) {
  Stream stream;
  constexpr int kThreads = 6, kEach = 150;
  ProgressFeed feed(&stream, size_t{kThreads} * kEach);
  std::thread pump([&] { feed.Pump(); });
  std::vector<std::thread> senders;
  senders.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&feed, t] {
      for (int i = 0; i < kEach; ++i) feed.Offer(Event(static_cast<uint64_t>(t) * kEach + i));
    });
  }
  for (auto& s : senders) s.join();
  // The client leaves after the last offer: what was offered before still goes out.
  stream.context().End();
  pump.join();
  EXPECT_EQ(stream.overlaps(), 0);
  EXPECT_FALSE(feed.CutOff());
  std::vector<CompressProgressResponse> got = stream.messages();
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int64_t> last(kThreads, -1);
  for (const CompressProgressResponse& m : got) {
    const int t = static_cast<int>(m.id() / kEach);
    EXPECT_GT(static_cast<int64_t>(m.id()), last[t]);
    last[t] = static_cast<int64_t>(m.id());
  }
}

}  // namespace
}  // namespace core::rpc
