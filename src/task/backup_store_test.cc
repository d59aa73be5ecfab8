#include "task/backup_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "task/cache_key.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace core::task {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kOldTime = 1000000000LL * 1000000000 + 123456789;  // 2001, with nanoseconds

void SetModified(const std::string& path, int64_t nanos) {
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(nanos / 1000000000), nanos % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

int64_t ModifiedOf(const std::string& path) {
  const struct stat st = StatOf(path);
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A restore gives the original back its modification time; a file made again (a WebP
// conversion removed it) also its mode, while a file put back over one that stands there
// keeps that one's mode. A record of an earlier version carries no attributes: the restore
// then does as it always did.
TEST(BackupStoreTest, PutBackGivesTheOriginalItsTimeAndAMadeAgainFileItsMode) {
  mode_t umaskNow = ::umask(0);
  ::umask(umaskNow);
  struct Case {
    const char* name;
    bool removeFirst;    // the compression removed the original (a WebP beside it)
    bool earlierRecord;  // the record was written by an earlier version
    mode_t wantMode;
    bool wantOriginalTime;
  };
  const std::vector<Case> cases = {
      {"put back over our output", false, false, 0600, true},
      {"made again", true, false, 0640, true},
      {"made again by an earlier record", true, true, 0666 & ~umaskNow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const BackupStore store(CacheAccess(dir.Path("cache")), util::TempRecords());
    const std::string path = dir.Path("a.jpg");
    testing::WriteFileText(path, "original bytes");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SetModified(path, kOldTime);

    auto [backup, err] = store.BackUpOriginal(path, path);
    ASSERT_EQ(err.Text(), "");
    EXPECT_EQ(backup.attributes, (engine::FileAttributes{0640, StatOf(path).st_gid, kOldTime}));
    // What a compression does: other bytes at the path, whose mode the user then changes.
    testing::WriteFileText(path, "compressed");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    auto written = engine::IdentifyFile(path);
    ASSERT_EQ(written.err.Text(), "");
    ASSERT_EQ(store.RecordWritten(path, backup, path, written.value).Text(), "");
    if (c.earlierRecord) {
      testing::WriteFileText(CacheFilePath(dir.Path("cache"), kRecordFolder, path),
                             "pending\n" + path);
    }
    if (c.removeFirst) fs::remove(path);

    ASSERT_EQ(store.PutBackOriginal(path).Text(), "");
    EXPECT_EQ(testing::ReadFileText(path), "original bytes");
    EXPECT_EQ(StatOf(path).st_mode & 07777, c.wantMode);
    EXPECT_EQ(ModifiedOf(path) == kOldTime, c.wantOriginalTime);
    EXPECT_FALSE(fs::exists(backup.file));
  }
}

}  // namespace
}  // namespace core::task
