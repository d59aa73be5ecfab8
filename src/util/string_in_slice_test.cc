/*
 * Runs one table of cases through the std::string form, then checks the braced-list form with
 * literals.
 */
#include "util/string_in_slice.h"

#include <gtest/gtest.h>

#include <vector>

namespace core::util {
namespace {

TEST(StringInSliceTest, ExactByteForByteMatch) {
  const std::vector<std::string> profiles = {"sRGB", "gAMA", "iCCP"};
  struct Case {
    // A std::string, not a C string, so that a text can carry a NUL byte: "a\0b" keeps its length
    // of 3.
    std::string a;
    std::vector<std::string> list;
    bool want;
  };
  const Case cases[] = {
      {"gAMA", profiles, true},
      {"iCCP", profiles, true},
      {"srgb", {"srgb-not", "SRGB", "srg"}, false},
      {"sRGB", {"srgb"}, false},  // case counts
      {"sRGB", {}, false},
      {"", {}, false},
      {"", {"x", ""}, true},
      {std::string("a\0b", 3), {"a"}, false},  // a NUL byte is a byte like any other
      {std::string("a\0b", 3), {std::string("a\0b", 3)}, true},
  };
  for (const Case& c : cases) {
    // PrintToString escapes a NUL byte, so a failure message shows the whole text.
    EXPECT_EQ(StringInSlice(c.a, c.list), c.want) << ::testing::PrintToString(c.a);
  }
  EXPECT_TRUE(StringInSlice("gif", {"png", "gif"}));
  EXPECT_FALSE(StringInSlice("GIF", {"png", "gif"}));
}

}  // namespace
}  // namespace core::util
