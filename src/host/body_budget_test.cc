#include "host/body_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace core::host {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(BodyBudgetTest, LeasesShareTheBudgetAndGiveItBack) {
  BodyBudget budget(100);
  {
    BodyBudget::Lease a(&budget);
    EXPECT_TRUE(a.GrowTo(60, steady_clock::now()));
    EXPECT_TRUE(a.GrowTo(40, steady_clock::now()));  // never shrinks
    EXPECT_EQ(a.bytes(), 60u);
    BodyBudget::Lease b(&budget);
    EXPECT_FALSE(b.GrowTo(41, steady_clock::now()));
    EXPECT_EQ(b.bytes(), 0u);
    EXPECT_TRUE(b.GrowTo(40, steady_clock::now()));
    EXPECT_EQ(budget.InUse(), 100u);
    BodyBudget::Lease tooLarge(&budget);
    EXPECT_FALSE(tooLarge.GrowTo(101, steady_clock::now() + std::chrono::hours(1)));
    a.Release();  // all at once, before the lease ends
    EXPECT_EQ(a.bytes(), 0u);
    EXPECT_EQ(budget.InUse(), 40u);
  }
  EXPECT_EQ(budget.InUse(), 0u);
}

TEST(BodyBudgetTest, AWaitingLeaseGetsRoomWhenAnotherEnds) {
  BodyBudget budget(100);
  auto first = std::make_unique<BodyBudget::Lease>(&budget);
  ASSERT_TRUE(first->GrowTo(80, steady_clock::now()));
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(50));
    first.reset();
  });
  BodyBudget::Lease second(&budget);
  const auto start = steady_clock::now();
  EXPECT_TRUE(second.GrowTo(50, start + std::chrono::seconds(10)));
  EXPECT_GE(steady_clock::now() - start, milliseconds(40));
  release.join();
  EXPECT_EQ(budget.InUse(), 50u);
}

TEST(BodyBudgetTest, AWaitGivesUpAtItsDeadline) {
  BodyBudget budget(10);
  BodyBudget::Lease held(&budget);
  ASSERT_TRUE(held.GrowTo(10, steady_clock::now()));
  BodyBudget::Lease waiting(&budget);
  const auto start = steady_clock::now();
  EXPECT_FALSE(waiting.GrowTo(1, start + milliseconds(50)));
  EXPECT_GE(steady_clock::now() - start, milliseconds(50));
}

// Bodies being read that all wait for each other's room would wait out their deadlines; the
// first that found none gives way at once, and its share lets the others on. A body read
// whole holds its share but waits for nothing, so it does not stop the giving way.
TEST(BodyBudgetTest, WhenEveryBodyBeingReadWaitsTheFirstGivesWay) {
  BodyBudget budget(100);
  BodyBudget::Lease first(&budget), second(&budget), whole(&budget);
  ASSERT_TRUE(first.GrowTo(50, steady_clock::now()));
  ASSERT_TRUE(second.GrowTo(30, steady_clock::now()));
  ASSERT_TRUE(whole.GrowTo(10, steady_clock::now()));
  whole.Done();
  const auto later = steady_clock::now() + std::chrono::seconds(30);
  bool firstGot = true;
  std::thread waitsFirst([&] { firstGot = first.GrowTo(80, later); });
  // `first` waits by then, alone among the bodies being read: it waits on.
  std::this_thread::sleep_for(milliseconds(300));
  bool secondGot = false;
  std::thread waitsSecond([&] { secondGot = second.GrowTo(45, later); });
  waitsFirst.join();
  EXPECT_FALSE(firstGot);
  EXPECT_TRUE(first.GaveWay());
  first.Release();
  waitsSecond.join();
  EXPECT_TRUE(secondGot);
  EXPECT_EQ(budget.InUse(), 55u);
}

}  // namespace
}  // namespace core::host
