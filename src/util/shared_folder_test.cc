#include "util/shared_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace core::util {
namespace {

// The account that stands for "another user" on this machine.
constexpr uid_t kOtherUid = 65534;

void MakeFolder(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

TEST(SharedFolderTest, CountsFoldersOthersMayChange) {
  testing::TempDir root;  // 0700, below the sticky system folder
  struct Case {
    const char* name;
    mode_t parentMode;
    mode_t mode;
    bool shared;
  } cases[] = {
      {"own private", 0700, 0700, false},
      {"own readable", 0755, 0755, false},
      {"world writable", 0755, 0777, true},
      {"group writable with set-group-id", 0755, 02775, true},
      {"world writable and sticky itself", 0755, 01777, true},
      {"below a world-writable parent", 0777, 0755, true},
      {"below a sticky world-writable parent", 01777, 0700, false},
  };
  for (const Case& c : cases) {
    const std::string parent = root.Path(std::string(c.name));
    MakeFolder(parent, c.parentMode);
    MakeFolder(parent + "/f", c.mode);
    EXPECT_EQ(IsSharedFolder(parent + "/f"), c.shared) << c.name;
  }
}

TEST(SharedFolderTest, CountsAnotherAccountsFolderAndWhatItsLinksReach) {
  testing::TempDir root;
  MakeFolder(root.Path("theirs"), 0755);
  // Owning a folder lets an account replace what it holds; chown needs the privilege tests run
  // with, and a run without it must not pass silently.
  ASSERT_EQ(::chown(root.Path("theirs").c_str(), kOtherUid, kOtherUid), 0)
      << "the tests need to give a folder to another account";
  EXPECT_TRUE(IsSharedFolder(root.Path("theirs")));
  MakeFolder(root.Path("theirs/mine"), 0700);
  EXPECT_TRUE(IsSharedFolder(root.Path("theirs/mine")));

  // A link in a private folder that reaches a shared one is judged by both.
  MakeFolder(root.Path("open"), 0777);
  ASSERT_EQ(::symlink(root.Path("open").c_str(), root.Path("via").c_str()), 0);
  EXPECT_TRUE(IsSharedFolder(root.Path("via")));
  EXPECT_FALSE(IsSharedFolder(root.path()));
  EXPECT_TRUE(IsSharedFolder(root.Path("missing")));
}

}  // namespace
}  // namespace core::util
