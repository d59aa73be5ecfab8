/*
 * Checks on real files that an untouched file keeps its identity, that a replacement changes it,
 * and that a missing path gives its errno.
 */
#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "testing/temp_dir.h"

namespace core::platform {
namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(FileIdentityTest, TellsVersionsOfAFileApart) {
  testing::TempDir dir;
  const std::string path = dir.Path("a.jpg");
  Write(path, "first");
  FileIdentity first;
  ASSERT_EQ(IdentifyFile(path, &first), 0);
  EXPECT_EQ(first.size, 5);

  FileIdentity again;
  ASSERT_EQ(IdentifyFile(path, &again), 0);
  EXPECT_EQ(again, first);

  // Same size, new content by rename: another inode.
  Write(dir.Path("b.tmp"), "other");
  // The old file still exists while its replacement is written, so the two cannot share an inode
  // number; deleting it first could let the number be used again.
  ASSERT_EQ(std::rename(dir.Path("b.tmp").c_str(), path.c_str()), 0);
  FileIdentity renamed;
  ASSERT_EQ(IdentifyFile(path, &renamed), 0);
  EXPECT_NE(renamed.inode, first.inode);
  EXPECT_NE(renamed, first);

  FileIdentity missing;
  EXPECT_EQ(IdentifyFile(dir.Path("none"), &missing), ENOENT);
}

}  // namespace
}  // namespace core::platform
