#include "rpc/progress_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "rpc/fake_transport.h"
#include "rpc/progress_watchers.h"

namespace core::rpc {
namespace {

using Stream = fakes::FakeStream<CompressProgressResponse>;

CompressProgressResponse Event(uint64_t id) {
  CompressProgressResponse m;
  m.set_id(id);
  return m;
}

// What a feed's call wrote once its client has left.
std::vector<uint64_t> Written(Stream& stream, ProgressFeed& feed) {
  stream.context().End();
  feed.Pump();
  std::vector<uint64_t> ids;
  for (const auto& m : stream.messages()) ids.push_back(m.id());
  return ids;
}

TEST(ProgressSlotTest, LastCallerWinsAndOnlyItsOwnCallEmptiesTheSlot) {
  ProgressSlot slot;
  Stream first, second;
  ProgressFeed firstFeed(&first), secondFeed(&second);
  slot.Send(Event(1));  // no call open: dropped
  slot.Fill(&firstFeed);
  slot.Send(Event(2));
  slot.Fill(&secondFeed);
  slot.Send(Event(3));
  slot.Release(&firstFeed);  // the replaced call ends: the newer feed stays
  slot.Send(Event(4));
  slot.Release(&secondFeed);
  slot.Send(Event(5));
  EXPECT_EQ(Written(first, firstFeed), (std::vector<uint64_t>{2}));
  EXPECT_EQ(Written(second, secondFeed), (std::vector<uint64_t>{3, 4}));
}

TEST(ProgressSlotTest, AFeedThatWasCutOffLeavesTheSlotAndANewCallerGetsEvents) {
  ProgressSlot slot;
  Stream stalled, next;
  ProgressFeed stalledFeed(&stalled, /*capacity=*/2), nextFeed(&next);
  slot.Fill(&stalledFeed);
  for (uint64_t id = 1; id <= 3; ++id) slot.Send(Event(id));  // nobody pumps: the third cuts
  EXPECT_TRUE(stalledFeed.CutOff());
  EXPECT_TRUE(stalled.context().Cancelled());
  slot.Fill(&nextFeed);
  slot.Send(Event(4));
  EXPECT_EQ(Written(next, nextFeed), (std::vector<uint64_t>{4}));
  EXPECT_TRUE(Written(stalled, stalledFeed).empty());
}

TEST(ProgressWatchersTest, EveryWatcherGetsEveryEventUntilItLeaves) {
  ProgressWatchers watchers;
  Stream a, b, stalled;
  ProgressFeed aFeed(&a), bFeed(&b), stalledFeed(&stalled, /*capacity=*/1);
  watchers.Add(&aFeed);
  watchers.Add(&stalledFeed);
  watchers.Send(Event(1));
  watchers.Add(&bFeed);
  watchers.Send(Event(2));  // the stalled watcher is cut off, the others go on
  watchers.Remove(&aFeed);
  watchers.Send(Event(3));
  EXPECT_TRUE(stalledFeed.CutOff());
  EXPECT_EQ(Written(a, aFeed), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(Written(b, bFeed), (std::vector<uint64_t>{2, 3}));
}

// A stream with its feed and a pump running, as an open call has.
struct OpenCall {
  Stream stream;
  ProgressFeed feed{&stream};
  std::thread pump{[this] { feed.Pump(); }};
  // The client leaves; returns the number of events written.
  size_t End() {
    stream.context().End();
    pump.join();
    return stream.messages().size();
  }
};

// Once Release or Remove returned, the feed may be destroyed while events keep coming (the
// sanitizer runs see any late touch), and calls that come later get the events. The senders
// send a counted number of events, a phase at a time, so what each feed receives does not
// depend on how the threads are scheduled: the later calls get every event of the second
// phase, and no feed ever holds more than it may fall behind by, so none is cut off.
TEST(ProgressSlotTest, AFeedMayGoAsSoonAsItsReleaseReturned) {
  constexpr int kPhase = static_cast<int>(ProgressFeed::kDefaultCapacity / 4);
  ProgressSlot slot;
  ProgressWatchers watchers;
  auto slotCall = std::make_unique<OpenCall>();
  auto watcherCall = std::make_unique<OpenCall>();
  slot.Fill(&slotCall->feed);
  watchers.Add(&watcherCall->feed);
  std::atomic<int> allowed{kPhase};  // events the senders may send so far
  std::atomic<int> claimed{0};       // events a sender has taken on
  std::atomic<int> sent{0};          // events handed to the slot and the watchers
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  senders.reserve(4);
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (;;) {
        int n = claimed.load();
        if (n >= allowed.load()) {
          if (stop.load()) return;
          std::this_thread::yield();
          continue;
        }
        if (!claimed.compare_exchange_weak(n, n + 1)) continue;
        slot.Send(Event(1));
        watchers.Send(Event(1));
        sent.fetch_add(1);
      }
    });
  }
  auto waitForSent = [&sent](int n) {
    while (sent.load() < n) std::this_thread::yield();
  };
  // The first calls end while the senders are at work.
  waitForSent(20);
  slot.Release(&slotCall->feed);
  watchers.Remove(&watcherCall->feed);
  slotCall->End();
  watcherCall->End();
  slotCall.reset();
  watcherCall.reset();

  OpenCall laterSlot, laterWatcher;
  slot.Fill(&laterSlot.feed);
  watchers.Add(&laterWatcher.feed);
  allowed.store(2 * kPhase);
  waitForSent(2 * kPhase);
  slot.Release(&laterSlot.feed);
  watchers.Remove(&laterWatcher.feed);
  stop.store(true);
  for (auto& s : senders) s.join();
  // Every event claimed after the later calls came is theirs; those of the first phase that
  // were still on their way may be too.
  EXPECT_GE(laterSlot.End(), static_cast<size_t>(kPhase));
  EXPECT_GE(laterWatcher.End(), static_cast<size_t>(kPhase));
  EXPECT_FALSE(laterSlot.feed.CutOff());
  EXPECT_FALSE(laterWatcher.feed.CutOff());
}

}  // namespace
}  // namespace core::rpc
