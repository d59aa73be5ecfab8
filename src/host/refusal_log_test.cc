#include "host/refusal_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "testing/output_capture.h"

namespace core::host {
namespace {

TEST(RefusalLogTest, OneLinePerKeyAndMinuteWithTheCount) {
  testing::OutputCapture capture;
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  RefusalLog log([](uint64_t key, uint64_t count) { return fmt::format("k{} n{}", key, count); },
                 [&] { return now; });
  log.Refused(7);  // the first: at once
  log.Refused(7);
  log.Refused(8);  // another key has its own minute
  now += std::chrono::seconds(59);
  log.Refused(7);
  now += std::chrono::seconds(1);
  log.Refused(7);  // a minute after the last line: the three since then
  log.Refused(7);
  const std::string out = capture.Text();
  EXPECT_NE(out.find("k7 n1 "), std::string::npos) << out;
  EXPECT_NE(out.find("k8 n1 "), std::string::npos) << out;
  EXPECT_NE(out.find("k7 n3 "), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

}  // namespace
}  // namespace core::host
