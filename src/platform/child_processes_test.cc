/*
 * Runs a real child that a second thread waits for, ends it from the test's thread, and checks
 * what the waiter gets back.
 */
#include "platform/child_processes.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "testing/time_factor.h"

namespace core::platform {
namespace {

TEST(ChildProcessesTest, EndsARunningChildThatItsWaiterThenSees) {
  ProcessResult result;
  std::thread waiter([&result] { result = RunProcess("sleep", {"30"}, ""); });
  int sent = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + testing::Scaled(std::chrono::seconds(10));
  // The child may not have started when the first scan runs, so a count of 0 is tried again every
  // 10 ms.
  while (sent == 0 && std::chrono::steady_clock::now() < deadline) {
    sent = TerminateChildProcesses();
    if (sent == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waiter.join();
  EXPECT_EQ(sent, 1);
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.termSignal, SIGTERM);
  EXPECT_EQ(TerminateChildProcesses(), 0);  // reaped: nothing left to end
}

}  // namespace
}  // namespace core::platform
