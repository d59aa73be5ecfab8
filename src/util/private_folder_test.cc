/*
 * Checks private work folders from creation to clean-up, on real folders in temporary directories.
 * The first tests pin down the accepted names, the mode and owner of a new folder, and what its
 * destructor removes, even after the name has been swapped. The last one plants folders by hand
 * and removes them by two routes: first by the owner file inside each folder, then by a record in
 * the cache folder. Owners that have ended come from a forked child, and the running owner is the
 * test process itself.
 */
#include "util/private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process_start_time.h"
#include "testing/temp_dir.h"
#include "util/temp_record.h"

namespace core::util {
namespace {

namespace fs = std::filesystem;

int CountEntries(const std::string& folder) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(PrivateFolderTest, NamesItsFolders) {
  EXPECT_TRUE(IsPrivateFolderName(".core-work-3f2b6c1e-8d4a-4f0e-9b7a-2c5d8e1f0a3b"));
  // Each name breaks one rule: no id at all, an id one digit short, capital hex digits, no leading
  // dot, and text after the id.
  for (const char* name : {".core-work-", ".core-work-3f2b6c1e-8d4a-4f0e-9b7a-2c5d8e1f0a3",
                           ".core-work-3F2B6C1E-8D4A-4F0E-9B7A-2C5D8E1F0A3B",
                           "core-work-3f2b6c1e-8d4a-4f0e-9b7a-2c5d8e1f0a3b",
                           ".core-work-3f2b6c1e-8d4a-4f0e-9b7a-2c5d8e1f0a3b.x"}) {
    EXPECT_FALSE(IsPrivateFolderName(name)) << name;
  }
}

TEST(PrivateFolderTest, IsPrivateRecordedAndGoneWithEverythingInIt) {
  testing::TempDir cache;
  testing::TempDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
  // Must come before Make: a record is written only into a folder that exists, and without it the
  // count inside the block would be 0.
  fs::create_directories(cache.Path("temp"));
  const TempRecords records(cache.path());
  std::string path;
  {
    auto [folder, err] = PrivateFolder::Make(shared.path(), records);
    ASSERT_FALSE(err) << err.Text();
    path = folder->path();
    EXPECT_TRUE(IsPrivateFolderName(fs::path(path).filename().string()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so a mode such as 01700 would
    // fail too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(CountEntries(cache.Path("temp")), 1);  // one record, rewritten once made
    Touch(folder->PathOf("a.jpg.out"));
    fs::create_directory(folder->PathOf("tool-made"));
    Touch(folder->PathOf("tool-made/x"));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(CountEntries(cache.Path("temp")), 0);
  EXPECT_EQ(CountEntries(shared.path()), 0);
}

TEST(PrivateFolderTest, EmptiesOnlyItsOwnFolderWhenTheNameWasSwapped) {
  testing::TempDir shared;
  std::string moved = shared.Path("moved-away");
  std::string path;
  {
    // An empty TempRecords writes no record, so the clean-up seen here is the folder object's own
    // work.
    auto [folder, err] = PrivateFolder::Make(shared.path(), TempRecords());
    ASSERT_FALSE(err) << err.Text();
    path = folder->path();
    Touch(folder->PathOf("ours"));
    // Another account renames the folder away and puts a folder of its own at the name.
    ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
    fs::create_directory(path);
    Touch(path + "/theirs");
  }
  EXPECT_TRUE(fs::exists(path + "/theirs"));
  // The renamed folder itself is still there: directory_iterator throws on a missing path, so a
  // count of 0 means present and empty.
  EXPECT_EQ(CountEntries(moved), 0);  // emptied through the descriptor, not by name
}

// The id and start time text of a process that has ended.
std::string EndedOwner() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  // Read before waitpid: until the child is reaped its id cannot pass to another process, so the
  // time cannot belong to a stranger.
  const uint64_t start = platform::ProcessStartTime(pid).value_or(1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::to_string(pid) + " " + std::to_string(start);
}

TEST(PrivateFolderTest, LeftoversGoByRecordOrByTheirEndedOwner) {
  testing::TempDir cache;
  testing::TempDir shared;
  fs::create_directories(cache.Path("temp"));
  const std::string stale = shared.Path(".core-work-3f2b6c1e-8d4a-4f0e-9b7a-2c5d8e1f0a3b");
  const std::string live = shared.Path(".core-work-00000000-8d4a-4f0e-9b7a-2c5d8e1f0a3b");
  const std::string open = shared.Path(".core-work-11111111-8d4a-4f0e-9b7a-2c5d8e1f0a3b");
  for (const std::string& f : {stale, live, open}) fs::create_directory(f);
  for (const std::string& f : {stale, live}) ASSERT_EQ(::chmod(f.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);  // not private: never emptied
  std::ofstream(stale + "/owner") << EndedOwner();
  std::ofstream(open + "/owner") << EndedOwner();
  const int self = platform::CurrentProcessId();
  std::ofstream(live + "/owner") << self << " " << *platform::ProcessStartTime(self);
  Touch(stale + "/x.out");

  // Counts folders, not entries: the stale one holds an owner file and x.out, yet adds 1.
  EXPECT_EQ(RemoveStalePrivateFolders(shared.path()), 1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(open));

  // With a record, a start removes the folder through it, whoever named the owner.
  const TempRecords records(cache.path());
  {
    TempRecord record = records.WriteFolder(live, 0, 0);
    const std::string file = record.file();
    std::string owner = EndedOwner();
    // Turns the owner text into the start of a record name: "812 5500" becomes "812-5500", and
    // with "-0" added below it reads as process 812, start 5500, record 0.
    owner[owner.find(' ')] = '-';
    const std::string ended = cache.Path("temp/" + owner + "-0");
    // The rename also takes the record out of reach of its TempRecord, whose destructor unlinks
    // the old path and so leaves the renamed one for RemoveLeftovers.
    ASSERT_EQ(::rename(file.c_str(), ended.c_str()), 0);
  }
  EXPECT_EQ(records.RemoveLeftovers(), 1);
  EXPECT_FALSE(fs::exists(live));
}

}  // namespace
}  // namespace core::util
