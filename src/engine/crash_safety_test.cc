// A compression killed at any moment must never lose or truncate a file: the path of an
// in-place compression holds either the original bytes or the complete result, and an export
// leaves the original untouched and its output old or complete. Runs doCompress with the real
// tools in a child process and kills the child's whole process group with SIGKILL at seeded
// random moments across the length of a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "engine/pipeline.h"
#include "testing/file_text.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace core::engine {
namespace {

namespace fs = std::filesystem;

const util::TempRecords kNoRecords;
// The files the runs of this test program work on, shared by its tests as by a process.
PathRegistry testPaths;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(Tools().folder() + "/cjpeg-mod"))
        << "the tool folder is made by scripts/setup.sh";
    original_ = testing::ReadFileText(std::string(CORE_CORPUS_DIR) + "/jpeg/orientation-3.jpg");
    ASSERT_FALSE(original_.empty());

    // The complete result, and how long a run takes in a child, the slower of two.
    testing::TempDir dir;
    for (int i = 0; i < 2; ++i) {
      WriteFile(dir.Path("a.jpg"), original_);
      auto start = std::chrono::steady_clock::now();
      RunAndKill(dir.Path("a.jpg"), dir.Path("a.jpg"), std::nullopt);
      runTime_ = std::max(runTime_, std::chrono::steady_clock::now() - start);
    }
    compressed_ = testing::ReadFileText(dir.Path("a.jpg"));
    ASSERT_NE(compressed_, original_);
  }

  static imaging::ToolRunner Tools() {
    return imaging::ToolRunner(std::string(CORE_SOURCE_DIR) + "/tools/bin");
  }

  // Runs doCompress(input -> output) in a child and kills it after `delay`; without a delay
  // waits for the child to finish and expects success.
  static void RunAndKill(const std::string& input, const std::string& output,
                         std::optional<std::chrono::microseconds> delay) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setpgid(0, 0);
      util::Error err = doCompress(Tools(), kNoRecords, testPaths, format::ImageFormat::kJpg,
                                   TargetFormat::kKeep, input, output, nullptr)
                            .err;
      ::_exit(err ? 1 : 0);
    }
    // Set on both sides, so the group exists whichever side runs first.
    ::setpgid(pid, pid);
    if (delay) {
      std::this_thread::sleep_for(*delay);
      // The group: the tools the child started die with it.
      if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!delay) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run failed";
    }
  }

  std::chrono::microseconds RandomDelay(std::mt19937& rng) const {
    // Up to half again a whole run, so kills land in every step, the last one included.
    auto limit = std::chrono::duration_cast<std::chrono::microseconds>(runTime_ * 1.5);
    std::uniform_int_distribution<int64_t> d(0, limit.count());
    return std::chrono::microseconds(d(rng));
  }

  std::string original_;
  std::string compressed_;
  std::chrono::steady_clock::duration runTime_{};
  testing::OutputCapture capture_;  // the children's lines go here too, and are dropped
};

TEST_F(CrashSafetyTest, InPlaceCompressionKilledAtRandomLeavesAWholeFile) {
  std::mt19937 rng(20240611);
  int sawOriginal = 0;
  int sawCompressed = 0;
  for (int run = 0; run < 50; ++run) {
    testing::TempDir dir;
    const std::string path = dir.Path("a.jpg");
    WriteFile(path, original_);
    RunAndKill(path, path, RandomDelay(rng));
    const std::string now = testing::ReadFileText(path);
    ASSERT_TRUE(fs::exists(path)) << "run " << run;
    if (now == original_) {
      ++sawOriginal;
    } else {
      ASSERT_EQ(now.size(), compressed_.size()) << "run " << run << ": truncated";
      ASSERT_EQ(now, compressed_) << "run " << run;
      ++sawCompressed;
    }
  }
  std::printf("in place: %d runs killed before the replace, %d after\n", sawOriginal,
              sawCompressed);
  // The kills must have fallen on both sides of the replace, or the test proved nothing.
  EXPECT_GT(sawOriginal, 0);
  EXPECT_GT(sawCompressed, 0);
}

TEST_F(CrashSafetyTest, ExportKilledAtRandomNeverTouchesTheOriginal) {
  std::mt19937 rng(777);
  const std::string previous = "an earlier export";
  int sawOld = 0;
  int sawNew = 0;
  for (int run = 0; run < 50; ++run) {
    testing::TempDir in;
    testing::TempDir out;
    const std::string input = in.Path("a.jpg");
    const std::string output = out.Path("a.jpg");
    WriteFile(input, original_);
    WriteFile(output, previous);
    RunAndKill(input, output, RandomDelay(rng));
    ASSERT_EQ(testing::ReadFileText(input), original_) << "run " << run;
    const std::string now = testing::ReadFileText(output);
    if (now == previous) {
      ++sawOld;
    } else {
      ASSERT_EQ(now, compressed_) << "run " << run;
      ++sawNew;
    }
  }
  std::printf("export: %d runs killed before the replace, %d after\n", sawOld, sawNew);
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace
}  // namespace core::engine
