/*
 * Checks that a token stays cancelled and keeps its first reason, whether it ends by Cancel, by
 * its callback or by a deadline. Deadlines lie a second back or an hour ahead, so nothing has to
 * wait.
 */
#include "util/cancel_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace core::util {
namespace {

TEST(CancelTokenTest, LatchesOnceCancelledOrOnceTheCallerIsGone) {
  CancelToken plain;
  EXPECT_FALSE(plain.Cancelled());
  plain.Cancel();
  EXPECT_TRUE(plain.Cancelled());

  std::atomic<bool> gone{false};
  // Counts the questions, to show that a latched token stops asking.
  std::atomic<int> asked{0};
  CancelToken watched([&] {
    asked.fetch_add(1);
    return gone.load();
  });
  EXPECT_FALSE(watched.Cancelled());
  gone = true;
  // Many threads see it at once; after that the caller is not asked again.
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::atomic<int> seen{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { seen.fetch_add(watched.Cancelled() ? 1 : 0); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(seen.load(), 4);
  // A fresh question would now get false, so a true answer below must come from the latched state.
  gone = false;
  // Taken after the joins, since the number of racing threads that asked varies.
  const int before = asked.load();
  EXPECT_TRUE(watched.Cancelled());
  EXPECT_EQ(asked.load(), before);
  EXPECT_TRUE(CancelledError() == CancelledError());
}

// A deadline cancels once it has passed, and says so; a reason that came first stays.
TEST(CancelTokenTest, DeadlineCancelsAndTheFirstReasonStays) {
  const auto past = CancelToken::Clock::now() - std::chrono::seconds(1);
  const auto future = CancelToken::Clock::now() + std::chrono::hours(1);
  CancelToken expired(past);
  EXPECT_TRUE(expired.Cancelled());
  EXPECT_TRUE(expired.TimedOut());

  CancelToken pending(future);
  EXPECT_FALSE(pending.Cancelled());
  EXPECT_FALSE(pending.TimedOut());
  pending.Cancel();
  EXPECT_TRUE(pending.Cancelled());
  EXPECT_FALSE(pending.TimedOut());

  CancelToken shutDownFirst(past);
  // Nothing has looked at the passed deadline yet, so this reason is stored first and the check
  // inside TimedOut cannot replace it.
  shutDownFirst.Cancel();
  EXPECT_FALSE(shutDownFirst.TimedOut());

  // The spelled-out type selects the deadline constructor with no deadline.
  CancelToken none(std::optional<CancelToken::Clock::time_point>{});
  EXPECT_FALSE(none.Cancelled());
}

}  // namespace
}  // namespace core::util
