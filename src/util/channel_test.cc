/*
 * Checks the unbuffered hand-over between threads: a put waits for its take, closing releases both
 * sides, and no value is lost or repeated among many threads. Plain results set by a thread are
 * read only after its join.
 */
#include "util/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace core::util {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, PutWaitsUntilTheValueIsTaken) {
  Channel<std::string> ch;
  // Atomic because it is read while the putter may still be running.
  std::atomic<bool> returned{false};
  bool delivered = false;
  std::thread putter([&] {
    delivered = ch.Put("first");
    returned = true;
  });
  // Gives the putter time to return wrongly; a slow start cannot fail a correct channel.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned) << "a put must not return before its take";
  std::optional<std::string> got = ch.Take();
  putter.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(got, "first");
}

TEST(ChannelTest, CloseEndsTakesAndUnblocksPutters) {
  Channel<int> ch;
  // Starts with a value, so that nullopt must come from Take.
  std::optional<int> taken = 7;
  std::thread taker([&] { taken = ch.Take(); });
  std::this_thread::sleep_for(20ms);
  ch.Close();
  taker.join();
  EXPECT_EQ(taken, std::nullopt);

  Channel<int> pending;
  bool put = true;
  std::thread putter([&] { put = pending.Put(1); });
  std::this_thread::sleep_for(20ms);
  pending.Close();  // nobody took the value: it is withdrawn
  putter.join();
  EXPECT_FALSE(put);
  EXPECT_EQ(pending.Take(), std::nullopt);
  EXPECT_FALSE(pending.Put(2));
  pending.Close();
  EXPECT_TRUE(pending.IsClosed());
}

TEST(ChannelTest, MovesOwnershipAndDeliversEveryValueOnceAcrossThreads) {
  Channel<std::unique_ptr<int>> ch;
  constexpr int kPutters = 4, kPerPutter = 200;
  std::vector<std::thread> putters;
  putters.reserve(kPutters);
  for (int p = 0; p < kPutters; ++p) {
    putters.emplace_back([&ch, p] {
      for (int i = 0; i < kPerPutter; ++i) {
        // Numbers the values 0 to 799 without repeats; the last putter ends at 3 * 200 + 199.
        EXPECT_TRUE(ch.Put(std::make_unique<int>(p * kPerPutter + i)));
      }
    });
  }
  std::mutex mu;
  // Keeps duplicates, so a value delivered twice would show.
  std::multiset<int> seen;
  std::vector<std::thread> takers;
  takers.reserve(3);
  for (int t = 0; t < 3; ++t) {
    takers.emplace_back([&] {
      while (std::optional<std::unique_ptr<int>> v = ch.Take()) {
        std::lock_guard<std::mutex> lock(mu);
        seen.insert(**v);
      }
    });
  }
  // The putters finish before Close, which would otherwise withdraw values still on offer.
  for (auto& t : putters) t.join();
  ch.Close();
  for (auto& t : takers) t.join();
  ASSERT_EQ(seen.size(), size_t{kPutters} * kPerPutter);
  int want = 0;
  // The set iterates in ascending order, so any gap or repeat breaks the count.
  for (int v : seen) EXPECT_EQ(v, want++);
}

}  // namespace
}  // namespace core::util
