#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace core::platform {
namespace {

// Exit status of util-linux's flock(1) asking without waiting: 42 when the lock is taken.
int OtherProcessTries(const std::string& path) {
  ProcessResult r = RunProcess("flock", {"-n", "-E", "42", path, "true"}, "");
  EXPECT_EQ(r.startErrno, 0);
  return r.exitStatus;
}

TEST(FileLockTest, ExcludesOtherProcessesAndOtherOpensUntilReleased) {
  testing::TempDir dir;
  const std::string path = dir.Path("a.lock");
  {
    FileLock held = FileLock::Acquire(path);
    ASSERT_TRUE(held.held()) << held.error();
    EXPECT_EQ(OtherProcessTries(path), 42);
    FileLock second = FileLock::TryAcquire(path);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.error(), EWOULDBLOCK);
    FileLock moved = std::move(held);  // a move keeps the lock
    EXPECT_EQ(OtherProcessTries(path), 42);
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // the holder took its file along
  FileLock again = FileLock::TryAcquire(path);
  EXPECT_TRUE(again.held());
  again.Release();
  EXPECT_FALSE(again.held());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileLockTest, ReportsAFolderThatIsMissing) {
  testing::TempDir dir;
  FileLock lock = FileLock::Acquire(dir.Path("missing/a.lock"));
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.error(), ENOENT);
}

// Takes and releases the lock on `path` `rounds` times; inside, claims the file `inside` with
// O_EXCL, which fails while another holder is inside too. Returns how often that happened.
int HoldInTurns(const std::string& path, const std::string& inside, int rounds) {
  int overlaps = 0;
  for (int i = 0; i < rounds; ++i) {
    FileLock lock = FileLock::Acquire(path);
    if (!lock.held()) return rounds;
    int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      ++overlaps;
      continue;
    }
    ::close(fd);
    ::usleep(50);  // widens the window in which a second holder would show
    ::unlink(inside.c_str());
  }
  return overlaps;
}

// Two threads of this process and a child process take turns on one lock, each release
// deleting the file: no two are ever inside at once, and no lock file is left at the end.
TEST(FileLockTest, HoldersOfThreadsAndProcessesRacingExcludeEachOtherAndLeaveNoFile) {
  testing::TempDir dir;
  const std::string path = dir.Path("a.lock");
  const std::string inside = dir.Path("inside");
  constexpr int kRounds = 400;
  // The child is forked before this process starts threads of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(HoldInTurns(path, inside, kRounds) == 0 ? 0 : 1);
  std::atomic<int> overlaps = 0;
  std::thread a([&] { overlaps += HoldInTurns(path, inside, kRounds); });
  std::thread b([&] { overlaps += HoldInTurns(path, inside, kRounds); });
  a.join();
  b.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw an overlap";
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace core::platform
