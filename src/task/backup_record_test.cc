/*
 * Checks the record format from both sides. Records first go through WriteBackupRecord and
 * ReadBackupRecord and must come back equal; then hand-written texts are placed at the same record
 * path, to pin down which ones still read and which give nullopt. The second part bypasses the
 * writer, since it cannot produce the older or damaged forms.
 */
#include "task/backup_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "task/cache_key.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace core::task {
namespace {

// Records written and read back, and record files as earlier versions and damage leave them.
TEST(BackupRecordTest, RoundTripsAndReadsEarlierRecords) {
  testing::TempDir cache;
  const std::string image = "/pics/a b\nc.jpg";  // any byte may appear in a path
  // The numbers all differ, so two fields swapped between writing and reading would show.
  const engine::FileIdentity written{7, 42, 1000, 1700000000123456789, 1700000001987654321};
  const engine::FileAttributes original{0640, 1234, -5};  // a time before 1970 too

  // All three records use the same key, so the second and third also test replacing an existing
  // record.
  for (const BackupRecord& record : {
           BackupRecord{true, image, {}, original},
           BackupRecord{false, image + ".webp", written, original},
           BackupRecord{false, image, written, std::nullopt},
       }) {
    ASSERT_EQ(
        WriteBackupRecord(CacheAccess(cache.path()), util::TempRecords(), image, record).Text(),
        "");
    std::optional<BackupRecord> read = ReadBackupRecord(cache.path(), image);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pending, record.pending);
    EXPECT_EQ(read->output, record.output);
    EXPECT_EQ(read->written.ctimeNanos, record.written.ctimeNanos);
    EXPECT_EQ(read->written, record.written);
    EXPECT_EQ(read->original, record.original);
  }

  // `pending` matters only where `reads` is true; the loop skips it otherwise.
  struct FileCase {
    std::string text;
    bool reads;
    bool pending;
  };
  const std::vector<FileCase> files = {
      // As earlier versions wrote them: no status-change time, no original.
      {"pending\n/pics/a.jpg", true, true},
      {"written 7 42 1000 1700000000123456789\n/pics/a.jpg", true, false},
      // Damaged or foreign.
      {"written 7 42 1000\n/pics/a.jpg", false, false},
      {"written 7 42 x 1\n/pics/a.jpg", false, false},
      {"pending original 640 1\n/pics/a.jpg", false, false},
      {"pending original 999 1 2\n/pics/a.jpg", false, false},  // not octal
      {"pending\n", false, false},
      {"done\n/pics/a.jpg", false, false},
  };
  // The key comes from `image` while the texts name /pics/a.jpg, which shows that the output is
  // taken from the file's content and not from the key.
  const std::string file = CacheFilePath(cache.path(), kRecordFolder, image);
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.text);
    testing::WriteFileText(file, c.text);
    std::optional<BackupRecord> read = ReadBackupRecord(cache.path(), image);
    ASSERT_EQ(read.has_value(), c.reads);
    if (!read) continue;
    EXPECT_EQ(read->pending, c.pending);
    EXPECT_EQ(read->output, "/pics/a.jpg");
    EXPECT_FALSE(read->original);
    if (!c.pending) {
      // The last 0 is the status-change time that decoding fills in for a record of four numbers.
      EXPECT_EQ(read->written, (engine::FileIdentity{7, 42, 1000, 1700000000123456789, 0}));
    }
  }
}

}  // namespace
}  // namespace core::task
