/*
 * Checks which files a clean-up removes and, above all, which it leaves alone. The tests plant
 * records by hand under the names of ended or running processes, put files beside the recorded
 * paths, and compare the count from RemoveLeftovers with what is still on disk. Owners are made in
 * two ways: EndedProcess forks a child and reaps it, and Self names the test process. The last
 * test uses real records from Write and follows them until their TempRecord goes out of scope.
 */
#include "util/temp_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_start_time.h"
#include "testing/temp_dir.h"

namespace core::util {
namespace {

namespace fs = std::filesystem;

const std::string kUuid = "3f2b6c1e-8d4a-4f0e-9b7a-2c5d8e1f0a3b";

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// A record as another process would have written it; `cut` leaves the last path without its
// terminating NUL, as a crash in the middle of the write would.
void WriteRecord(const std::string& cacheDir, const std::string& name,
                 const std::vector<std::string>& paths, bool cut = false) {
  fs::create_directories(cacheDir + "/temp");
  std::string text;
  for (const std::string& p : paths) text += p + '\0';
  // Takes away only the final NUL, so the earlier paths stay whole; the list must not be empty.
  if (cut) text.pop_back();
  std::ofstream(cacheDir + "/temp/" + name, std::ios::binary) << text;
}

// The id and start time of a process that has ended and been reaped.
std::string EndedProcess() {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    char c;
    // Holds the child until the parent has read its start time; a child that exited at once might
    // no longer have one to read.
    ssize_t n = ::read(ready[0], &c, 1);
    ::_exit(n == 1 ? 0 : 1);
  }
  const uint64_t start = platform::ProcessStartTime(pid).value_or(0);
  EXPECT_NE(start, 0u);
  EXPECT_EQ(::write(ready[1], "x", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  return std::to_string(pid) + "-" + std::to_string(start);
}

// The first two parts of the record names this process writes, without the counter.
std::string Self() {
  const int pid = platform::CurrentProcessId();
  return std::to_string(pid) + "-" + std::to_string(*platform::ProcessStartTime(pid));
}

TEST(TempRecordTest, KnowsTheNamesOfRecords) {
  EXPECT_TRUE(IsTempRecordName("4711-123456789-0"));
  EXPECT_TRUE(IsTempRecordName(Self() + "-12"));
  // In order: no parts, too few, too many, an empty part in the middle, at the front and at the
  // end, a letter, and text after the last number.
  for (const char* name : {"", "4711-123456789", "4711-123456789-0-1", "4711--0", "-1-2", "1-2-",
                           "a-1-2", "1-2-3.tmp", "1-2-3 "}) {
    EXPECT_FALSE(IsTempRecordName(name)) << name;
  }
}

TEST(TempRecordTest, RemovesOnlyRecordedFilesOfEndedProcesses) {
  testing::TempDir cache;
  testing::TempDir images;
  const std::string link = images.Path(kUuid + ".jpg");
  const std::vector<std::string> kept = {
      images.Path("photo.jpg"),            // the user's file the link points to
      images.Path("unrecorded-" + kUuid),  // not named after a recorded path
      images.Path("b" + kUuid.substr(1)),  // differs in the first byte
  };
  for (const std::string& f : kept) Touch(f);
  // A hard link, so the temporary is a regular file sharing its data with the photo; removing this
  // name must leave the photo in place.
  ASSERT_EQ(::link(kept[0].c_str(), link.c_str()), 0);
  // The third name is not in the record below and is found only by its prefix. The second is in
  // it, but the first entry's prefix already removes it, so it counts once.
  const std::vector<std::string> gone = {link, link + ".out", link + "try.jpg"};
  Touch(gone[1]);
  Touch(gone[2]);
  // Starts with the recorded name too, but RemoveTemporary takes only regular files and links.
  const std::string folderNamedLikeIt = link + ".d";
  fs::create_directory(folderNamedLikeIt);
  const std::string ended = EndedProcess();
  WriteRecord(cache.path(), ended + "-0", {link, link + ".out"});
  // A process that reused the id of this one, by its start time.
  const std::string reused = std::to_string(platform::CurrentProcessId()) + "-1";
  const std::string other = images.Path(".a.jpg.77-0-0123456789abcdef.tmp");
  Touch(other);
  WriteRecord(cache.path(), reused + "-0", {other});

  // Three files named after the link, plus the one recorded under the reused id.
  EXPECT_EQ(TempRecords(cache.path()).RemoveLeftovers(), 4);
  for (const std::string& f : gone) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(other));
  for (const std::string& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_directory(folderNamedLikeIt));
  EXPECT_TRUE(fs::is_empty(cache.path() + "/temp"));
}

TEST(TempRecordTest, KeepsWhatARecordDoesNotSafelyName) {
  testing::TempDir cache;
  testing::TempDir images;
  const std::string ended = EndedProcess();
  const std::string whole = images.Path(kUuid + ".png");
  const std::string cutShort = images.Path(kUuid + ".gif");
  const std::string shortName = images.Path("a");  // as a prefix it would match any "a..."
  const std::string users = images.Path("a-holiday.png");
  for (const std::string& f : {whole, cutShort, users}) Touch(f);
  WriteRecord(cache.path(), ended + "-0", {whole, cutShort}, /*cut=*/true);
  // Both entries are refused: "a" is far below the 20-byte minimum, and the other is long enough
  // but not absolute.
  WriteRecord(cache.path(), ended + "-1", {shortName, "relative/" + kUuid});
  // This name does not begin with a number, so the record is never read and its file stays.
  WriteRecord(cache.path(), "not-a-record", {users});

  EXPECT_EQ(TempRecords(cache.path()).RemoveLeftovers(), 1);
  EXPECT_FALSE(fs::exists(whole));
  EXPECT_TRUE(fs::exists(cutShort));
  EXPECT_TRUE(fs::exists(users));
  EXPECT_TRUE(fs::exists(cache.path() + "/temp/not-a-record"));
}

TEST(TempRecordTest, KeepsRecordsOfALiveProcessUntilTheyAreDropped) {
  testing::TempDir cache;
  testing::TempDir images;
  const TempRecords records(cache.path());
  const std::string temp = images.Path(kUuid + ".jpg");
  // The owner of the cache folder makes the record folder; without it nothing is recorded.
  EXPECT_TRUE(records.Write({temp}).file().empty());
  EXPECT_FALSE(fs::exists(cache.path() + "/temp"));
  fs::create_directory(cache.path() + "/temp");
  Touch(temp);
  {
    TempRecord record = records.Write({temp});
    ASSERT_FALSE(record.file().empty());
    EXPECT_EQ(fs::path(record.file()).parent_path(), fs::path(cache.path()) / "temp");
    EXPECT_EQ(fs::path(record.file()).filename().string().rfind(Self() + "-", 0), 0u);
    // The record's id and start time are those of this very process, so it is skipped along with
    // its file.
    EXPECT_EQ(records.RemoveLeftovers(), 0);
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(record.file()));
  }
  // Leaving the block destroyed the TempRecord, which unlinked the record.
  EXPECT_TRUE(fs::is_empty(cache.path() + "/temp"));
  EXPECT_TRUE(records.InCacheFolder(cache.Path("thumbnail/x.png")));
  EXPECT_FALSE(records.InCacheFolder(temp));
  // Shares the cache path as a text prefix, but the next character is "-" and not a slash.
  EXPECT_FALSE(records.InCacheFolder(cache.path() + "-other/x.png"));
  for (const TempRecords& none : {TempRecords(), TempRecords("")}) {
    EXPECT_TRUE(none.Write({temp}).file().empty());
    EXPECT_FALSE(none.InCacheFolder(cache.Path("thumbnail/x.png")));
  }
}

}  // namespace
}  // namespace core::util
