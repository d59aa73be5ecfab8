/*
 * Pins the text of a log line byte for byte through FormatLogLine, then runs the logging calls
 * against a captured sink to see which of them get through. The sink and the level outlast a
 * single call, so the test that changes them also puts them back. The fatal call ends its process
 * and is therefore checked in a death test.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <string>

namespace core::util {
namespace {

TEST(LogLineTest, ExactLayout) {
  // The message is padded to 25 columns, so these 18 characters take 7 spaces. The number is
  // zero-filled to four digits, and 12345 below widens it.
  EXPECT_EQ(FormatLogLine(LogLevel::kInfo, 3, "Server Starting...", {}),
            "\x1b[34m  INFO\x1b[0m[0003] Server Starting...       \n");
  EXPECT_EQ(FormatLogLine(LogLevel::kWarn, 12345, "x", {}),
            "\x1b[33m  WARN\x1b[0m[12345] x                        \n");
  // 15 bytes are the colour code (5), the level right-aligned in 6, and the reset (4).
  EXPECT_EQ(FormatLogLine(LogLevel::kDebug, 0, "d", {}).substr(0, 15), "\x1b[37m DEBUG\x1b[0m");
  EXPECT_EQ(FormatLogLine(LogLevel::kFatal, 0, "f", {}).substr(0, 15), "\x1b[31m FATAL\x1b[0m");
}

TEST(LogLineTest, LongMessageIsNotCutAndWidthCountsCodePoints) {
  std::string long_message(30, 'm');
  EXPECT_EQ(FormatLogLine(LogLevel::kError, 1, long_message, {}),
            "\x1b[31m ERROR\x1b[0m[0001] " + long_message + "\n");
  // Four code points in eight bytes: padded with 21 spaces, not 17.
  EXPECT_EQ(FormatLogLine(LogLevel::kInfo, 0, "\u6253\u5F00ab", {}),
            "\x1b[34m  INFO\x1b[0m[0000] \u6253\u5F00ab" + std::string(21, ' ') + "\n");
}

TEST(LogLineTest, FieldsSortedByNameInLevelColour) {
  std::string line =
      FormatLogLine(LogLevel::kError, 7, "[cmd] cjpeg-mod: boom", {{"std", "out"}, {"err", "e|f"}});
  // "err" comes out before "std" although it was passed second; the 21-character message gets 4
  // spaces of padding before the fields.
  EXPECT_EQ(line,
            "\x1b[31m ERROR\x1b[0m[0007] [cmd] cjpeg-mod: boom    "
            " \x1b[31merr\x1b[0m=e|f \x1b[31mstd\x1b[0m=out\n");
}

TEST(LogTest, LevelFilterAndWholeLines) {
  std::string captured;
  SetOutputSinkForTesting([&](std::string_view s) { captured.append(s); });
  SetLogLevel(LogLevel::kInfo);
  LogDebug("hidden {}", 1);
  LogInfo("shown {}", 2);
  PrintLine("plain line");
  SetLogLevel(LogLevel::kDebug);
  LogDebug("now {}", 3);
  SetLogLevel(LogLevel::kInfo);
  // The sink holds a reference to the local `captured`, so it must be gone before this test
  // returns.
  SetOutputSinkForTesting(nullptr);
  EXPECT_EQ(captured.find("hidden"), std::string::npos);
  EXPECT_NE(captured.find("shown 2"), std::string::npos);
  EXPECT_NE(captured.find("plain line\n"), std::string::npos);
  EXPECT_NE(captured.find("now 3"), std::string::npos);
}

TEST(LogDeathTest, FatalExitsWithStatusOne) {
  EXPECT_EXIT(LogFatal("listen {}", "failed"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace core::util
