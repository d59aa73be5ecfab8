/*
 * Checks the path functions mostly through tables of input and expected text, with one test that
 * moves the process into a temporary folder to give AbsolutePath a known starting point. The
 * working folder belongs to the whole process, so that test saves it first and returns to it
 * before checking results.
 */
#include "util/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace core::util {
namespace {

TEST(CleanPathTest, LexicalRules) {
  // The last case climbs past its start: two ".." cancel b and a, and the third has nothing left
  // to remove, so it stays.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"a/b/", "a/b"},
      {"a//b", "a/b"},
      {"//a///b//", "/a/b"},
      {"./a/./b/.", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"/..", "/"},
      {"/../a", "/a"},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"out/./", "out"},
      {"/", "/"},
      {"a/b/../../..", ".."},
  };
  for (auto [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(CleanPathTest, JoinLeavesOutEmptyElements) {
  EXPECT_EQ(JoinPath("", "photo.gif"), "photo.gif");
  EXPECT_EQ(JoinPath("out/", "photo.gif"), "out/photo.gif");
  EXPECT_EQ(JoinPath("/d//e/./", "x.png"), "/d/e/x.png");
  EXPECT_EQ(JoinPath("/d", ""), "/d");
}

TEST(CleanPathTest, AbsoluteResolvesAgainstTheWorkingFolder) {
  testing::TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  auto rel = AbsolutePath("sub/../a.png");
  auto abs = AbsolutePath("/x//y/");
  // Going back comes before the checks on the results, because a failing ASSERT returns at once
  // and would leave later tests in the temporary folder.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_FALSE(rel.err);
  // getcwd reports a path with symbolic links resolved, so this equality needs dir.Path to give
  // one too.
  EXPECT_EQ(rel.value, dir.Path("a.png"));
  EXPECT_EQ(abs.value, "/x/y");
}

TEST(PathPartsTest, FolderBaseAndExtension) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
  };
  // The dot in "b.d" is not an extension, since only the last element is searched; ".hidden" is
  // all extension, and a final dot counts as one.
  const Case cases[] = {
      {"/a/b/photo.JPG", "/a/b", "photo.JPG", ".JPG"},
      {"/a/b.d/photo", "/a/b.d", "photo", ""},
      {"/a/b/archive.tar.gz", "/a/b", "archive.tar.gz", ".gz"},
      {"/a/.hidden", "/a", ".hidden", ".hidden"},
      {"name.png", ".", "name.png", ".png"},
      {"/top.gif", "/", "top.gif", ".gif"},
      {"/a/b/trailing.", "/a/b", "trailing.", "."},
      {"a//b", "a/", "b", ""},
      {"dir.png/", "dir.png", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathDir(c.path), c.dir) << c.path;
    EXPECT_EQ(PathBase(c.path), c.base) << c.path;
    EXPECT_EQ(PathExtension(c.path), c.ext) << c.path;
  }
}

}  // namespace
}  // namespace core::util
