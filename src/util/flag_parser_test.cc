/*
 * Feeds argument lists to ParseFlagList with a table of one string, one integer and one boolean
 * flag, and compares the results and exact error texts. Both ways of treating plain arguments are
 * covered, and the usage text is compared character by character.
 */
#include "util/flag_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core::util {
namespace {

// The "3" is help text for the usage; the parser does not store it as a value.
constexpr FlagDef kFlags[] = {
    {"out", FlagKind::kString, "output folder", ""},
    {"jobs", FlagKind::kInt, "parallel compressions", "3"},
    {"json", FlagKind::kBool, "JSON lines", ""},
};

std::string Shown(const std::vector<std::string_view>& args) {
  std::string s;
  for (auto a : args) s += std::string(a) + " ";
  return s;
}

TEST(FlagParserTest, CollectsPathsBetweenFlags) {
  struct Case {
    std::vector<std::string_view> args;
    std::vector<std::string> positionals;
    std::string out;
    int64_t jobs;
    bool json;
  };
  // In the "--json=1" row the flag comes twice: the later value wins, and "1" reads back as true.
  const Case cases[] = {
      {{"a", "-out", "o", "b"}, {"a", "b"}, "o", 3, false},
      {{"a", "b", "-jobs=2", "-json"}, {"a", "b"}, "", 2, true},
      {{"-json", "a"}, {"a"}, "", 3, true},  // a boolean takes no next argument
      {{"-json=false", "a", "--json=1"}, {"a"}, "", 3, true},
      {{"-out", "-json", "a"}, {"a"}, "-json", 3, false},  // a string flag takes the next one
      {{"a", "--", "-json", "-"}, {"a", "-json", "-"}, "", 3, false},
      {{"-", "a"}, {"-", "a"}, "", 3, false},
      {{"-jobs", "1", "x", "-jobs", "5"}, {"x"}, "", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    ParsedFlags r = ParseFlagList(kFlags, c.args, NonFlag::kCollect);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.positionals, c.positionals);
    EXPECT_EQ(r.String("out"), c.out);
    // The caller supplies the default, so rows without -jobs expect 3.
    EXPECT_EQ(r.Int("jobs", 3), c.jobs);
    EXPECT_EQ(r.Bool("json"), c.json);
  }
}

TEST(FlagParserTest, StopModeIgnoresEverythingAfterTheFirstNonFlag) {
  std::vector<std::string_view> args = {"-jobs", "2", "a", "-json"};
  ParsedFlags r = ParseFlagList(kFlags, args, NonFlag::kStop);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.positionals.empty());
  // The fallback of 0 differs from the given 2, so the value must have come from the arguments
  // read before "a".
  EXPECT_EQ(r.Int("jobs", 0), 2);
  EXPECT_FALSE(r.Has("json"));
}

TEST(FlagParserTest, RefusesBadFlagsAfterPaths) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  // A plain path comes first in these rows, so the parser has to go on past it to reach the bad
  // flag.
  const Case cases[] = {
      {{"a", "-jobs", "many"}, "invalid value \"many\" for flag -jobs: not an integer"},
      {{"a", "-json=yes"}, "invalid value \"yes\" for flag -json: not a boolean"},
      {{"a", "-out"}, "missing value for flag -out"},
      {{"a", "-port", "1"}, "unknown flag: -port"},
      {{"a", "---out", "o"}, "bad flag syntax: ---out"},
  };
  for (const Case& c : cases) {
    ParsedFlags r = ParseFlagList(kFlags, c.args, NonFlag::kCollect);
    EXPECT_EQ(r.error, c.error) << Shown(c.args);
  }
  // "-nope" is not in the table, but parsing returns at "-help" before reaching it.
  std::vector<std::string_view> help = {"a", "-help", "-nope"};
  EXPECT_TRUE(ParseFlagList(kFlags, help, NonFlag::kCollect).helpRequested);
}

TEST(FlagParserTest, UsageAlignsNamesAndShowsDefaults) {
  // "-out string" is the widest at 11 characters, so "-jobs int" with 9 gets two more blanks and
  // "-json" with 5 gets six.
  EXPECT_EQ(FlagListUsage(kFlags),
            "  -out string  output folder\n"
            "  -jobs int    parallel compressions (default 3)\n"
            "  -json        JSON lines\n");
}

}  // namespace
}  // namespace core::util
