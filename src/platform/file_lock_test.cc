#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <cerrno>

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
  EXPECT_EQ(OtherProcessTries(path), 0);
  EXPECT_TRUE(FileLock::TryAcquire(path).held());
}

TEST(FileLockTest, ReportsAFolderThatIsMissing) {
  testing::TempDir dir;
  FileLock lock = FileLock::Acquire(dir.Path("missing/a.lock"));
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.error(), ENOENT);
}

}  // namespace
}  // namespace core::platform
