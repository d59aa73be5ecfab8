#include "rpc/progress_slot.h"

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

std::vector<uint64_t> Ids(Stream& s) {
  std::vector<uint64_t> ids;
  for (const auto& m : s.messages()) ids.push_back(m.id());
  return ids;
}

TEST(ProgressSlotTest, LastCallerWinsAndOnlyItsOwnCallEmptiesTheSlot) {
  ProgressSlot slot;
  Stream first, second;
  slot.Send(Event(1));  // no call open: dropped
  slot.Fill(&first);
  slot.Send(Event(2));
  slot.Fill(&second);
  slot.Send(Event(3));
  slot.Release(&first);  // the replaced call ends: the newer stream stays
  slot.Send(Event(4));
  slot.Release(&second);
  slot.Send(Event(5));
  EXPECT_EQ(Ids(first), (std::vector<uint64_t>{2}));
  EXPECT_EQ(Ids(second), (std::vector<uint64_t>{3, 4}));
}

TEST(ProgressSlotTest, ConcurrentSendsNeverOverlapAndAllArrive) {
  ProgressSlot slot;
  Stream stream;
  slot.Fill(&stream);
  constexpr int kThreads = 6, kEach = 150;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&slot, t] {
      for (int i = 0; i < kEach; ++i) slot.Send(Event(static_cast<uint64_t>(t * kEach + i)));
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(stream.overlaps(), 0);
  std::vector<uint64_t> ids = Ids(stream);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  // Each sender's events keep their order.
  std::vector<int64_t> last(kThreads, -1);
  for (uint64_t id : ids) {
    int t = static_cast<int>(id / kEach);
    EXPECT_GT(static_cast<int64_t>(id), last[t]);
    last[t] = static_cast<int64_t>(id);
  }
}

TEST(ProgressSlotTest, NothingReachesAStreamAfterItsReleaseReturned) {
  ProgressSlot slot;
  Stream stream;
  slot.Fill(&stream);
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      while (!stop.load()) slot.Send(Event(1));
    });
  }
  while (stream.messages().size() < 20) std::this_thread::yield();
  slot.Release(&stream);
  stream.MarkEnded();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.store(true);
  for (auto& s : senders) s.join();
  EXPECT_EQ(stream.sentAfterEnd(), 0);
  EXPECT_EQ(stream.overlaps(), 0);
}

}  // namespace
}  // namespace core::rpc
