#include "host/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core::host {
namespace {

TEST(FlagsTest, ParsesTheCommandLine) {
  struct Case {
    std::vector<std::string_view> args;
    int64_t port;
    std::string binDir;
    std::string cacheDir;
    bool keepDates = true;
  };
  const Case cases[] = {
      {{}, 8080, "", ""},
      {{"-keepDates=false"}, 8080, "", "", false},
      {{"-keepDates=0", "-keepDates"}, 8080, "", "", true},
      {{"-keepDates", "false", "-port", "2"}, 8080, "", "", true},  // a boolean takes no next

      {{"-port", "9000"}, 9000, "", ""},
      {{"-port=9000"}, 9000, "", ""},
      {{"--port", "0"}, 0, "", ""},
      {{"-port", "-1"}, -1, "", ""},  // the listener refuses it, not the parser
      {{"-binDir", "/opt/tools", "-cacheDir=/tmp/c d"}, 8080, "/opt/tools", "/tmp/c d"},
      {{"-binDir", "-port"}, 8080, "-port", ""},  // a string flag takes the next argument
      {{"-binDir="}, 8080, "", ""},
      {{"-cacheDir=a=b"}, 8080, "", "a=b"},
      {{"-port", "1", "-port", "2"}, 2, "", ""},
      {{"-port", "1", "stray", "-port", "2"}, 1, "", ""},  // flags end at the first non-flag
      {{"--", "-port", "2"}, 8080, "", ""},
      {{"-"}, 8080, "", ""},
  };
  for (const Case& c : cases) {
    FlagsResult r = ParseFlags(c.args);
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.helpRequested);
    EXPECT_EQ(r.flags.port, c.port);
    EXPECT_EQ(r.flags.binDir, c.binDir);
    EXPECT_EQ(r.flags.cacheDir, c.cacheDir);
    EXPECT_EQ(r.flags.keepDates, c.keepDates);
  }
}

TEST(FlagsTest, RefusesBadFlagsAndAsksForHelp) {
  struct Case {
    std::vector<std::string_view> args;
    bool help;
    std::string error;
  };
  const Case cases[] = {
      {{"-h"}, true, ""},
      {{"-help"}, true, ""},
      {{"--help", "-port", "x"}, true, ""},
      {{"-port", "x"}, false, "invalid value \"x\" for flag -port: not an integer"},
      {{"-port="}, false, "invalid value \"\" for flag -port: not an integer"},
      {{"-port", "80x"}, false, "invalid value \"80x\" for flag -port: not an integer"},
      {{"-port", "1e3"}, false, "invalid value \"1e3\" for flag -port: not an integer"},
      {{"-port", "99999999999999999999"},
       false,
       "invalid value \"99999999999999999999\" for flag -port: not an integer"},
      {{"-port"}, false, "missing value for flag -port"},
      {{"-verbose"}, false, "unknown flag: -verbose"},
      {{"-Port", "1"}, false, "unknown flag: -Port"},
      {{"---port", "1"}, false, "bad flag syntax: ---port"},
      {{"-=1"}, false, "bad flag syntax: -=1"},
  };
  for (const Case& c : cases) {
    FlagsResult r = ParseFlags(c.args);
    EXPECT_EQ(r.helpRequested, c.help) << c.args[0];
    EXPECT_EQ(r.error, c.error) << c.args[0];
  }
}

TEST(FlagsTest, UsageNamesEveryFlagWithItsHelpText) {
  EXPECT_EQ(FlagUsage("core"),
            "usage: core [flags]\n"
            "  -binDir string    dir for image processing executables\n"
            "  -cacheDir string  dir for image backup and thumbnails\n"
            "  -keepDates        results keep their original's modification time (default true)\n"
            "  -port int         server port (default 8080)\n"
            "  -scoreLimit int   megapixels of the largest image a score is made for (default "
            "100)\n");
}

TEST(FlagsTest, ScoreLimitIsAtLeastOneMegapixel) {
  const std::vector<std::string_view> fine = {"-scoreLimit", "12"};
  EXPECT_EQ(ParseFlags(fine).flags.scoreLimit, 12);
  EXPECT_EQ(ParseFlags(std::vector<std::string_view>{}).flags.scoreLimit, 100);
  for (std::string_view bad : {"0", "-5"}) {
    const std::vector<std::string_view> args = {"-scoreLimit", bad};
    EXPECT_EQ(ParseFlags(args).error,
              "invalid value \"" + std::string(bad) + "\" for flag -scoreLimit: at least 1");
  }
}

}  // namespace
}  // namespace core::host
