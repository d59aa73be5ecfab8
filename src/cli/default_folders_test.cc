#include "cli/default_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace core::cli {
namespace {

namespace fs = std::filesystem;

// Makes the folders and empty files named (a trailing "/" names a folder) under `root`.
void Make(const testing::TempDir& root, std::initializer_list<std::string> names) {
  for (const std::string& name : names) {
    if (name.ends_with("/")) {
      fs::create_directories(root.Path(name));
    } else {
      fs::create_directories(fs::path(root.Path(name)).parent_path());
      std::ofstream(root.Path(name)).put('\n');
    }
  }
}

TEST(DefaultFoldersTest, FindsTheToolFolderOfTheLayoutItsProgramLivesIn) {
  struct Case {
    std::string what;
    std::initializer_list<std::string> layout;
    std::string exe;   // relative to the test folder
    std::string want;  // relative to the test folder; empty: none
  };
  const Case cases[] = {
      {"installed", {"usr/bin/core", "usr/lib/core/bin/"}, "usr/bin/core", "usr/lib/core/bin"},
      {"installed wins over a stray tools/bin above it",
       {"tools/bin/", "opt/x/bin/core", "opt/x/lib/core/bin/"},
       "opt/x/bin/core",
       "opt/x/lib/core/bin"},
      {"installed outside a build tree searches nothing above it",
       {"tools/bin/", "usr/bin/core"},
       "usr/bin/core",
       ""},
      {"a build tree finds the checkout's tool folder",
       {"src/tools/bin/", "src/build/default/CMakeCache.txt", "src/build/default/bin/core"},
       "src/build/default/bin/core",
       "src/tools/bin"},
      {"a build tree without a tool folder", {"b/CMakeCache.txt", "b/bin/core"}, "b/bin/core", ""},
      {"the installed layout wins inside a build tree too",
       {"tools/bin/", "b/CMakeCache.txt", "b/bin/core", "b/lib/core/bin/"},
       "b/bin/core",
       "b/lib/core/bin"},
  };
  for (const Case& c : cases) {
    testing::TempDir root;
    Make(root, c.layout);
    EXPECT_EQ(ToolFolderFor(root.Path(c.exe)), c.want.empty() ? "" : root.Path(c.want)) << c.what;
  }
}

TEST(DefaultFoldersTest, MovesTheBackupsOfAnEarlierVersionOnce) {
  testing::TempDir root;
  Make(root, {"cache/core/backup/k", "cache/core/record/k"});
  const std::string oldDir = root.Path("cache/core");
  const std::string newDir = root.Path("data/share/core");
  EXPECT_EQ(SettleDataFolder(oldDir, newDir), newDir);
  EXPECT_TRUE(fs::is_regular_file(newDir + "/backup/k"));
  EXPECT_TRUE(fs::is_regular_file(newDir + "/record/k"));
  EXPECT_FALSE(fs::exists(oldDir));

  // Once the new folder exists, an old one (made again by an earlier version) stays where it is.
  Make(root, {"cache/core/backup/j"});
  EXPECT_EQ(SettleDataFolder(oldDir, newDir), newDir);
  EXPECT_TRUE(fs::is_regular_file(oldDir + "/backup/j"));
  EXPECT_FALSE(fs::exists(newDir + "/backup/j"));
}

TEST(DefaultFoldersTest, KeepsUsingTheOldFolderWhenItCannotBeMoved) {
  testing::TempDir root;
  Make(root, {"cache/core/backup/k", "blocked"});
  // The new folder's parent is a file, so the move fails.
  const std::string oldDir = root.Path("cache/core");
  EXPECT_EQ(SettleDataFolder(oldDir, root.Path("blocked/core")), oldDir);
  EXPECT_TRUE(fs::is_regular_file(oldDir + "/backup/k"));
  // Nothing to move: the new folder is used.
  EXPECT_EQ(SettleDataFolder(root.Path("none"), root.Path("data/core")), root.Path("data/core"));
}

}  // namespace
}  // namespace core::cli
