/*
 * Checks the shape and uniqueness of generated UUIDs, then how temporary paths are built from them
 * for ordinary and root-level files.
 */
#include "engine/temp_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace core::engine {
namespace {

TEST(TempNameTest, UuidIsRandomVersion4InCanonicalLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewUuid();
    // The fixed 4 is the version digit; [89ab] holds the variant bits, binary 10xx.
    EXPECT_THAT(id, ::testing::MatchesRegex(
                        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(TempNameTest, TempPathsShareOneNameBesideInputAndOutput) {
  TempPaths a = MakeTempPaths("/in/photo.Jpeg", "/out/photo.webp");
  EXPECT_THAT(a.filename, ::testing::MatchesRegex("[0-9a-f-]{36}\\.Jpeg"));
  EXPECT_EQ(a.input, "/in/" + a.filename);
  // The output carries the input's extension even when the target format differs.
  EXPECT_EQ(a.output, "/out/" + a.filename + ".out");

  // Identical arguments must still give a new name, or two runs on one image would share temporary
  // files.
  TempPaths b = MakeTempPaths("/in/photo.Jpeg", "/out/photo.webp");
  EXPECT_NE(a.filename, b.filename);

  // In the root directory the join must not produce a doubled slash.
  TempPaths top = MakeTempPaths("/x", "/y");
  EXPECT_EQ(top.input, "/" + top.filename);
  EXPECT_EQ(top.output, "/" + top.filename + ".out");
}

}  // namespace
}  // namespace core::engine
