/*
 * Checks the argument readers through the real command table, so a change to a command's flags or
 * choices can fail here too. Two helpers chain ParseCommandLine with the matching reader and pass
 * on the first error. The tests are tables of command lines with the expected fields or the exact
 * error text, which makes the wording of usage errors part of what is pinned. ParseSize is also
 * tested directly.
 */
#include "cli/command_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core::cli {
namespace {

// The command line as dispatch reads it: parsed against the command's flags, then read.
ArgsResult<CompressArgs> ParseCompress(std::span<const std::string_view> args, int defaultJobs) {
  // The lookup result is dereferenced unchecked, so "compress" must stay in the command table;
  // otherwise the test run crashes instead of reporting a failure.
  ArgsResult<util::ParsedFlags> parsed = ParseCommandLine(*FindCommand("compress"), args);
  ArgsResult<CompressArgs> r;
  r.helpRequested = parsed.helpRequested;
  r.error = parsed.error;
  // The reader runs only on a good command line, so a parser error reaches the test unchanged and
  // `args` keeps its defaults.
  if (r.helpRequested || !r.error.empty()) return r;
  return ReadCompressArgs(parsed.args, defaultJobs);
}

ArgsResult<CommonArgs> ParseCommon(std::string_view command, std::vector<std::string_view> args) {
  ArgsResult<util::ParsedFlags> parsed = ParseCommandLine(*FindCommand(command), args);
  ArgsResult<CommonArgs> r;
  r.error = parsed.error;
  // On an error the arguments stay empty, so a test that expects success has to check `error` as
  // well.
  if (r.error.empty()) r.args = ReadCommonArgs(parsed.args);
  return r;
}

// Joins the words with spaces, only to label a failing case.
std::string Shown(const std::vector<std::string_view>& args) {
  std::string s;
  for (auto a : args) s += std::string(a) + " ";
  return s;
}

// Each row is compared field by field. A 3 in the jobs column is the default handed to
// ParseCompress, while the `-jobs=2` row shows that the flag overrides it.
TEST(CommandArgsTest, ReadsCompressFlagsBeforeAndAfterPaths) {
  struct Case {
    std::vector<std::string_view> args;
    std::vector<std::string> paths;
    // Filled by position in the rows: output_dir, format, targetSize, targetWidth, targetHeight,
    // keepDates. Members left out take their defaults, so reordering CompressOptions would shift
    // the expected values. In the -target row, 200k becomes 200 * 1024 = 204800.
    engine::CompressOptions options;
    int jobs;
    bool json, quiet, dryRun, verbose;
  };
  const Case cases[] = {
      {{"a.jpg"}, {"a.jpg"}, {}, 3, false, false, false, false},
      {{"dir", "-out", "o", "b.png", "-jobs=2"},
       {"dir", "b.png"},
       {"o", "", 0, 0, 0},
       2,
       false,
       false,
       false,
       false},
      {{"-webp", "lossy", "x"}, {"x"}, {"", "webp_lossy", 0, 0, 0}, 3, false, false, false, false},
      {{"x", "-avif"}, {"x"}, {"", "avif", 0, 0, 0}, 3, false, false, false, false},
      {{"x", "-webp=lossless"},
       {"x"},
       {"", "webp_lossless", 0, 0, 0},
       3,
       false,
       false,
       false,
       false},
      {{"x", "-target", "200k", "-width", "640", "-height=480"},
       {"x"},
       {"", "", 204800, 640, 480},
       3,
       false,
       false,
       false,
       false},
      {{"-json", "-quiet", "x", "-dry-run", "-v"}, {"x"}, {}, 3, true, true, true, true},
      {{"-binDir", "/t", "x", "-cacheDir=/c"}, {"x"}, {}, 3, false, false, false, false},
      {{"x", "-keep-dates=false"},
       {"x"},
       {"", "", 0, 0, 0, /*keepDates=*/false},
       3,
       false,
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    // Adds the command line to every failure inside this iteration, since the checks below do not
    // name their case.
    SCOPED_TRACE(Shown(c.args));
    ArgsResult<CompressArgs> r = ParseCompress(c.args, 3);
    // Stops the whole test on an unexpected error, because the fields compared next would hold
    // only defaults.
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.helpRequested);
    EXPECT_EQ(r.args.common.paths, c.paths);
    EXPECT_EQ(r.args.options.output_dir, c.options.output_dir);
    EXPECT_EQ(r.args.options.format, c.options.format);
    EXPECT_EQ(r.args.options.targetSize, c.options.targetSize);
    EXPECT_EQ(r.args.options.targetWidth, c.options.targetWidth);
    EXPECT_EQ(r.args.options.targetHeight, c.options.targetHeight);
    EXPECT_EQ(r.args.options.keepDates, c.options.keepDates);
    EXPECT_EQ(r.args.jobs, c.jobs);
    EXPECT_EQ(r.args.common.json, c.json);
    EXPECT_EQ(r.args.common.quiet, c.quiet);
    EXPECT_EQ(r.args.common.dryRun, c.dryRun);
    EXPECT_EQ(r.args.common.verbose, c.verbose);
  }
  // The folder flags have no column in Case, so the row above only proves that they parse and do
  // not become paths; their values are checked here.
  ArgsResult<CompressArgs> folders =
      ParseCompress(std::vector<std::string_view>{"-binDir", "/t", "x", "-cacheDir=/c"}, 3);
  EXPECT_EQ(folders.args.common.binDir, "/t");
  EXPECT_EQ(folders.args.common.cacheDir, "/c");
}

// The rows cover errors from different stages: an unknown flag or a non-integer comes from the
// flag parser, "png" from the choices check, and the combinations and ranges from
// ReadCompressArgs. "-5" after -height shows that a word starting with "-" is still taken as the
// flag's value. Two rows differ in whether -target comes before or after -avif and expect the same
// text.
TEST(CommandArgsTest, RefusesCompressCommandLinesThatMakeNoSense) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "no path given"},
      {{"-json"}, "no path given"},
      {{"x", "-webp", "png"}, "invalid value \"png\" for flag -webp: lossy or lossless"},
      {{"x", "-target", "big"},
       "invalid value \"big\" for flag -target: a size such as 200000, 200k or 1.5M"},
      {{"x", "-width", "10"}, "flag -width needs -target"},
      {{"x", "-target", "1k", "-height", "-5"}, "invalid value \"-5\" for flag -height"},
      {{"x", "-webp", "lossy", "-target", "1k"}, "flags -webp and -target cannot be used together"},
      {{"x", "-avif", "-target", "1k"}, "flags -avif and -target cannot be used together"},
      {{"-target=1k", "x", "-avif"}, "flags -avif and -target cannot be used together"},
      {{"x", "-avif", "-webp", "lossy"}, "flags -avif and -webp cannot be used together"},
      {{"x", "-jobs", "0"}, "invalid value \"0\" for flag -jobs: from 1 to 1024"},
      {{"x", "-port", "1"}, "unknown flag: -port"},
      {{"x", "-jobs", "two"}, "invalid value \"two\" for flag -jobs: not an integer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCompress(c.args, 3).error, c.error) << Shown(c.args);
  }
  // No path is given here either, so this also pins that help wins over the missing-path error.
  EXPECT_TRUE(ParseCompress(std::vector<std::string_view>{"-h"}, 3).helpRequested);
}

// ReadCommonArgs is shared by the commands, so what keeps a flag away from one of them is the
// command's own flag list: -out is refused for restore and -quiet for info, both while parsing.
TEST(CommandArgsTest, RestoreAndInfoTakeOnlyTheirOwnFlags) {
  std::vector<std::string_view> restore = {"d", "-json", "-cacheDir", "/c", "-dry-run"};
  ArgsResult<CommonArgs> r = ParseCommon("restore", restore);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.args.paths, std::vector<std::string>{"d"});
  EXPECT_EQ(r.args.cacheDir, "/c");
  EXPECT_TRUE(r.args.json);
  EXPECT_TRUE(r.args.dryRun);
  EXPECT_EQ(ParseCommon("restore", {"d", "-out", "o"}).error, "unknown flag: -out");
  EXPECT_EQ(ParseCommon("info", {"d", "-quiet"}).error, "unknown flag: -quiet");
  EXPECT_EQ(ParseCommon("info", {}).error, "no path given");
}

// The accepted rows cover both letter cases, fractions with and without a leading digit, and the
// units: 1.5m is 1.5 * 1048576 = 1572864. The refused ones cover results below one byte, missing
// digits, signs, exponents, spaces, unknown or longer units, and a number of 13 digits, one over
// the limit.
TEST(CommandArgsTest, ParsesSizes) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> bytes;
  };
  const Case cases[] = {
      {"1", 1},
      {"200000", 200000},
      {"200k", 204800},
      {"200K", 204800},
      {"1M", 1048576},
      {"1.5m", 1572864},
      {"0.5k", 512},
      {".5k", 512},
      {"0", std::nullopt},
      {"0.1", std::nullopt},
      {"", std::nullopt},
      {"k", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"1.2.3", std::nullopt},
      {"10 k", std::nullopt},
      {"1kb", std::nullopt},
      {"1G", std::nullopt},
      {"1234567890123M", std::nullopt},
  };
  // Compares optionals, so a refused size must be nullopt; a returned 0 would fail.
  for (const Case& c : cases) EXPECT_EQ(ParseSize(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace core::cli
