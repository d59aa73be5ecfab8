/*
 * Runs CopyFile and CopyFileWith on real files in a scratch folder and checks what is left on
 * disk: content, permission bits, owner, links, modification time and the names in the folder. A
 * name too many means that a temporary file stayed behind. The failure cases check that the old
 * destination is whole and that the error names the step that failed.
 */
#include "util/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace core::util {
namespace {

namespace fs = std::filesystem;

// CopySettings holds a reference to the records, so this object lives at namespace scope and
// outlasts the copies.
const TempRecords kNoRecords;

// Gives a test its own folder. The process id keeps test processes that run side by side apart,
// and SetUp clears the folder first in case an earlier process with the same id left one.
class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("file_copy_test." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Follows links, so for a link it describes the target. A failed stat is noted as a test failure
  // and the zeroed struct is returned.
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  }
  // Every name in the folder, so that a left-over temporary file shows.
  std::vector<std::string> Names(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / sub)) names.push_back(e.path().filename());
    // directory_iterator gives names in no set order; sorting lets the tests compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(FileCopyTest, CreatesTheMissingFolderChainAndTheFile) {
  Write(P("src.jpg"), "image bytes");
  std::string dst = P("a/b/c/out.jpg");
  ASSERT_FALSE(CopyFile(P("src.jpg"), dst, kNoRecords));
  EXPECT_EQ(Read(dst), "image bytes");
  // umask can be read only by setting it, so the second call puts the old mask back at once. With
  // a mask of 022 the expected bits are 0666 & ~022 = 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(Stat(dst).st_mode & 07777, 0666 & ~mask);  // data: never executable
  EXPECT_EQ(Names("a/b/c"), std::vector<std::string>{"out.jpg"});
}

TEST_F(FileCopyTest, ReplacesAnExistingFileWhollyAndKeepsItsPermissionBits) {
  Write(P("src.png"), "short");
  // Much longer than the new content, so a tail of the old file would show after "short".
  Write(P("dst.png"), std::string(10000, 'x'));
  ASSERT_EQ(::chmod(P("dst.png").c_str(), 0640), 0);
  ASSERT_FALSE(CopyFile(P("src.png"), P("dst.png"), kNoRecords));
  EXPECT_EQ(Read(P("dst.png")), "short");
  EXPECT_EQ(Stat(P("dst.png")).st_mode & 07777, 0640u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"dst.png", "src.png"}));

  // With an empty source the first read returns 0 and nothing is written, yet the commit must
  // still replace the five old bytes.
  Write(P("empty"), "");
  ASSERT_FALSE(CopyFile(P("empty"), P("dst.png"), kNoRecords));
  EXPECT_EQ(Read(P("dst.png")), "");
}

TEST_F(FileCopyTest, KeepsOwnerAndGroupWhereTheProcessMaySetThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs privilege";
  Write(P("src"), "new");
  Write(P("dst"), "old");
  // The owner is changed before the mode is set, since chown may clear the set-user-id bit.
  ASSERT_EQ(::chown(P("dst").c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(P("dst").c_str(), 04751), 0);  // set-user-id survives the change of owner
  ASSERT_FALSE(CopyFile(P("src"), P("dst"), kNoRecords));
  struct stat st = Stat(P("dst"));
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 04751u);
  EXPECT_EQ(Read(P("dst")), "new");
}

TEST_F(FileCopyTest, ALinkedDestinationHasItsTargetReplacedAndStaysALink) {
  Write(P("src"), "new content");
  fs::create_directories(P("real"));
  Write(P("real/photo.jpg"), "old");
  fs::create_symlink("real/photo.jpg", P("link1.jpg"));  // relative to the link's folder
  fs::create_symlink(P("link1.jpg"), P("link2.jpg"));    // a chain of two
  fs::create_symlink("real/missing.jpg", P("dangling.jpg"));

  // The path runs link2.jpg, link1.jpg, real/photo.jpg; the last is replaced and both links must
  // survive.
  ASSERT_FALSE(CopyFile(P("src"), P("link2.jpg"), kNoRecords));
  EXPECT_TRUE(fs::is_symlink(P("link2.jpg")));
  EXPECT_TRUE(fs::is_symlink(P("link1.jpg")));
  EXPECT_EQ(fs::read_symlink(P("link1.jpg")), "real/photo.jpg");
  EXPECT_EQ(Read(P("real/photo.jpg")), "new content");
  EXPECT_EQ(Names("real"), std::vector<std::string>{"photo.jpg"});

  // The link's target does not exist yet, so the copy creates it where the link points instead of
  // replacing the link.
  ASSERT_FALSE(CopyFile(P("src"), P("dangling.jpg"), kNoRecords));
  EXPECT_TRUE(fs::is_symlink(P("dangling.jpg")));
  EXPECT_EQ(Read(P("real/missing.jpg")), "new content");

  // Two links that name each other have no final target, so the copy must end with the system's
  // ELOOP text.
  fs::create_symlink(P("loop2"), P("loop1"));
  fs::create_symlink(P("loop1"), P("loop2"));
  util::Error err = CopyFile(P("src"), P("loop1"), kNoRecords);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("Too many levels of symbolic links"), std::string::npos) << err.Text();
}

TEST_F(FileCopyTest, AFailedCopyLeavesTheOldFileWholeAndNoTemporaryFile) {
  Write(P("dst.gif"), "the original");
  fs::create_directories(P("folder"));
  fs::create_directories(P("dst-dir"));
  Write(P("file"), "not a folder");
  Write(P("src"), "anything");
  struct Case {
    std::string name, src, dst, error;
  };
  // `error` is the start of the expected text and tells how far the copy got: "rename " means the
  // bytes were written and the last step failed, because a file cannot replace a folder.
  const Case cases[] = {
      {"missing source", P("missing"), P("dst.gif"),
       "open " + P("missing") + ": No such file or directory"},
      {"source not a regular file", P("folder"), P("dst.gif"),
       "open " + P("folder") + ": not a regular file"},
      {"destination is a folder", P("src"), P("dst-dir"), "rename "},
      {"a file where a folder belongs", P("src"), P("file/sub/out"), "open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Error err = CopyFile(c.src, c.dst, kNoRecords);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text().substr(0, c.error.size()), c.error) << err.Text();
    EXPECT_EQ(Read(P("dst.gif")), "the original");
    EXPECT_EQ(Names(), (std::vector<std::string>{"dst-dir", "dst.gif", "file", "folder", "src"}));
    EXPECT_TRUE(Names("dst-dir").empty());
  }
  // A missing source creates nothing, not even the destination's folder.
  EXPECT_TRUE(CopyFile(P("missing"), P("new/dir/x.jpg"), kNoRecords));
  // Had the folders been made before the source was opened, new/dir would be here.
  EXPECT_FALSE(fs::exists(P("new")));
}

TEST_F(FileCopyTest, TheDestinationHasTheGivenModificationTimeElseTheTimeOfTheCopy) {
  Write(P("src"), "new");
  // This time lies in 2001, long before the test runs, so a source time carried over by mistake
  // could not pass for the time of the copy.
  const timespec old{.tv_sec = 1000000000, .tv_nsec = 0};
  const timespec times[2] = {old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("src").c_str(), times, 0), 0);
  // The nanoseconds use all nine digits, so rounding to micro- or milliseconds would show.
  const timespec kept{.tv_sec = 1500000000, .tv_nsec = 123456789};
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an existing file" : "a new file");
    if (existed) Write(P("dst"), "old");
    ASSERT_FALSE(CopyFileWith(P("src"), P("dst"), {.records = kNoRecords, .modifiedTime = kept}));
    const timespec got = Stat(P("dst")).st_mtim;
    EXPECT_EQ(got.tv_sec, kept.tv_sec);
    EXPECT_EQ(got.tv_nsec, kept.tv_nsec);
    // Takes the file away so that the next copy, including the one after the loop, starts without
    // a destination.
    fs::remove(P("dst"));
  }
  // Without one, the source's time is not carried over.
  ASSERT_FALSE(CopyFile(P("src"), P("dst"), kNoRecords));
  EXPECT_GT(Stat(P("dst")).st_mtim.tv_sec, old.tv_sec);
  EXPECT_EQ(Read(P("dst")), "new");
}

}  // namespace
}  // namespace core::util
