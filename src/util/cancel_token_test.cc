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
  gone = false;
  const int before = asked.load();
  EXPECT_TRUE(watched.Cancelled());
  EXPECT_EQ(asked.load(), before);
  EXPECT_TRUE(CancelledError() == CancelledError());
}

}  // namespace
}  // namespace core::util
