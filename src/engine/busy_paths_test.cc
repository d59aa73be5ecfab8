/*
 * Checks that a path has one holder at a time, both through nested claim objects and under threads
 * racing for the same path.
 */
#include "engine/busy_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace core::engine {
namespace {

TEST(BusyPathsTest, ClaimHoldsUntilReleased) {
  BusyPaths registry;
  {
    BusyPathClaim first(registry, "/d/a.png");
    EXPECT_TRUE(first.claimed());
    BusyPathClaim second(registry, "/d/a.png");
    EXPECT_FALSE(second.claimed());
    // A refused claim must not free the path on its way out.
    {
      BusyPathClaim third(registry, "/d/a.png");
      EXPECT_FALSE(third.claimed());
    }
    // Asks the registry directly: the path must still be busy after the third claim was destroyed.
    EXPECT_FALSE(registry.TryClaim("/d/a.png"));
    BusyPathClaim other(registry, "/d/b.png");
    EXPECT_TRUE(other.claimed());
  }
  BusyPathClaim again(registry, "/d/a.png");
  EXPECT_TRUE(again.claimed());
}

TEST(BusyPathsTest, ExactlyOneOfManyRacingClaimsWins) {
  BusyPaths registry;
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        if (registry.TryClaim("/same")) wins.fetch_add(1);
      });
    }
    // All threads must finish before the count is read, and before the release, or a late one
    // could claim the freed path.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
    // TryClaim leaves no object to free the path, so without this the next round would have no
    // winner.
    registry.Release("/same");
  }
}

}  // namespace
}  // namespace core::engine
