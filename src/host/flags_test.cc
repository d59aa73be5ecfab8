/*
 * Runs ParseFlags and FlagUsage on literal argument lists and compares settings, error texts and
 * the usage text word for word. The tables separate lists that parse, where the error must be
 * empty, from those that ask for help or are refused. The later tests cover the range of the score
 * limit and the way each limit flag reaches its field, with its change of unit. A new flag or a
 * changed default therefore needs an edit here as well.
 */
#include "host/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core::host {
namespace {

TEST(FlagsTest, ParsesTheCommandLine) {
  // keepDates comes last and has an initial value, so rows that are not about it can leave it out.
  struct Case {
    std::vector<std::string_view> args;
    int64_t port;
    std::string binDir;
    std::string cacheDir;
    bool keepDates = true;
  };
  // In the fourth row "false" is no value for -keepDates but the first argument that is not a
  // flag: parsing ends there and the port stays 8080. "-cacheDir=a=b" is split at the first "="
  // only. "--" and a lone "-" both end the flags without an error.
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
    // Joins the arguments for the trace, so that a failed check tells which row it belongs to.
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
  // Help ends the parsing, so the "x" after "--help -port" is not reported. "-port=" has a value,
  // the empty one, and is refused as no integer, while "-port" at the end has none and is called
  // missing. The 20-digit number is above the 64-bit maximum of 9223372036854775807 and gets the
  // same text as a word. Names are compared with case; three dashes or an empty name are errors of
  // syntax, not unknown flags.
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
    // The first argument is enough to name a row. No row here may have an empty list, since
    // args[0] would then be out of bounds.
    EXPECT_EQ(r.helpRequested, c.help) << c.args[0];
    EXPECT_EQ(r.error, c.error) << c.args[0];
  }
}

TEST(FlagsTest, UsageNamesEveryFlagWithItsHelpText) {
  // The server's own flags come first, in the order of their table, then the limit flags. The help
  // column starts two blanks after the longest entry, "-toolTimePerMegapixelMs int", so a longer
  // name moves every line. A flag whose default is the empty string shows no default, and a
  // boolean shows no type.
  EXPECT_EQ(
      FlagUsage("core"),
      "usage: core [flags]\n"
      "  -binDir string               dir for image processing executables\n"
      "  -cacheDir string             dir for image backup and thumbnails\n"
      "  -keepDates                   results keep their original's modification time (default "
      "true)\n"
      "  -port int                    server port (default 8080)\n"
      "  -scoreLimit int              megapixels of the largest image a score is made for "
      "(default 100)\n"
      "  -maxPixels int               largest image compressed, in pixels (canvas, each frame, "
      "all frames) (default 268435456)\n"
      "  -maxSide int                 largest width or height compressed, in pixels (default "
      "65535)\n"
      "  -toolMemoryMiB int           address space of each tool run in MiB (0: no limit) "
      "(default 12288)\n"
      "  -toolCpuSeconds int          CPU time of each tool run (0: no limit) (default 620)\n"
      "  -toolTimeMs int              wall clock of each tool run, base (default 30000)\n"
      "  -toolTimePerMegapixelMs int  wall clock of each tool run, added per megapixel of the "
      "image (default 4000)\n"
      "  -compressTimeoutMs int       wall clock of one compression, all its tools together (0: "
      "no limit) (default 3600000)\n");
}

TEST(FlagsTest, ScoreLimitIsAtLeastOneMegapixel) {
  const std::vector<std::string_view> fine = {"-scoreLimit", "12"};
  EXPECT_EQ(ParseFlags(fine).flags.scoreLimit, 12);
  // The temporary vector lives to the end of the full expression, which covers the whole call that
  // reads it through a span.
  EXPECT_EQ(ParseFlags(std::vector<std::string_view>{}).flags.scoreLimit, 100);
  // Both values are integers to the parser, so the refusal comes from the range check in
  // ParseFlags.
  for (std::string_view bad : {"0", "-5"}) {
    const std::vector<std::string_view> args = {"-scoreLimit", bad};
    EXPECT_EQ(ParseFlags(args).error,
              "invalid value \"" + std::string(bad) + "\" for flag -scoreLimit: at least 1");
  }
}

// The limit flags reach the settings; without them the settings are the defaults the usage
// names; a limit that would refuse everything is a flag error.
TEST(FlagsTest, LimitFlagsSetTheWorkLimits) {
  const task::WorkLimits defaults;
  FlagsResult none = ParseFlags({});
  // 1 << 28 is 268435456, the figure the usage text shows.
  EXPECT_EQ(none.flags.limits.tools.maxPixels, int64_t{1} << 28);
  EXPECT_EQ(none.flags.limits.tools.maxSide, 65535);
  // The flag is in MiB and the setting in bytes: 12288 << 20 is 12884901888, which does not fit in
  // 32 bits, so the operand is made 64 bits wide before the shift.
  EXPECT_EQ(none.flags.limits.tools.memoryBytes, uint64_t{12288} << 20);
  EXPECT_EQ(none.flags.limits.tools.cpuSeconds, 620u);
  EXPECT_EQ(none.flags.limits.tools.wallBase, std::chrono::milliseconds(30000));
  EXPECT_EQ(none.flags.limits.tools.wallPerMegapixel, std::chrono::milliseconds(4000));
  EXPECT_EQ(none.flags.limits.compressTimeout, defaults.compressTimeout);

  // The seven values differ from each other and from the defaults, so a flag wired to the wrong
  // field shows up. "-maxSide" takes its value from the next argument, the others after "=".
  const std::vector<std::string_view> args = {"-maxPixels=100",
                                              "-maxSide",
                                              "50",
                                              "-toolMemoryMiB=64",
                                              "-toolCpuSeconds=2",
                                              "-toolTimeMs=300",
                                              "-toolTimePerMegapixelMs=7",
                                              "-compressTimeoutMs=500"};
  FlagsResult set = ParseFlags(args);
  ASSERT_EQ(set.error, "");
  EXPECT_EQ(set.flags.limits.tools.maxPixels, 100);
  EXPECT_EQ(set.flags.limits.tools.maxSide, 50);
  EXPECT_EQ(set.flags.limits.tools.memoryBytes, uint64_t{64} << 20);
  EXPECT_EQ(set.flags.limits.tools.cpuSeconds, 2u);
  EXPECT_EQ(set.flags.limits.tools.wallBase, std::chrono::milliseconds(300));
  EXPECT_EQ(set.flags.limits.tools.wallPerMegapixel, std::chrono::milliseconds(7));
  EXPECT_EQ(set.flags.limits.compressTimeout, std::chrono::milliseconds(500));

  // Zero means "no limit" for some of these flags, but not for -maxPixels.
  const std::vector<std::string_view> zero = {"-maxPixels", "0"};
  EXPECT_EQ(ParseFlags(zero).error, "-maxPixels: 0 is below 1");
}

}  // namespace
}  // namespace core::host
