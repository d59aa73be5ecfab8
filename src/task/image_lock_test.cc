#include "task/image_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "task/cache_key.h"
#include "testing/temp_dir.h"

namespace core::task {
namespace {

namespace fs = std::filesystem;

// Three threads lock one image in turns, the key short or cut into folder levels. Inside, each
// claims a marker file with O_EXCL, which fails while another holder is inside too. Releasing
// deletes the lock file and its emptied key folders, which a waiter racing on them survives.
TEST(ImageLockTest, HoldersRacingExcludeEachOtherAndLeaveNoLockBehind) {
  const std::vector<std::string> paths = {"/pics/a.jpg", "/pics/" + std::string(400, 'x')};
  for (const std::string& image : paths) {
    SCOPED_TRACE(image.size());
    testing::TempDir cache;
    const CacheAccess access(cache.path());
    const std::string inside = cache.Path("inside");
    std::atomic<int> overlaps = 0;
    std::atomic<int> failures = 0;
    auto holdInTurns = [&] {
      for (int i = 0; i < 300; ++i) {
        auto [lock, err] = LockImage(access, image);
        if (err || !lock.held()) {
          ++failures;
          if (err) ADD_FAILURE() << err.Text();
          continue;
        }
        int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
          ++overlaps;
          continue;
        }
        ::close(fd);
        ::usleep(20);  // widens the window in which a second holder would show
        ::unlink(inside.c_str());
      }
    };
    std::vector<std::thread> threads;
    threads.reserve(3);
    for (int t = 0; t < 3; ++t) threads.emplace_back(holdInTurns);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    const std::string lockRoot = cache.Path(std::string(kLockFolder));
    EXPECT_TRUE(fs::is_directory(lockRoot));
    EXPECT_TRUE(fs::is_empty(lockRoot));
  }
}

}  // namespace
}  // namespace core::task
