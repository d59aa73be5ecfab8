/*
 * Turns a subcommand's words into checked argument structs, with a refused command line coming
 * back as text in `error` and not as an exception. ParseCommandLine runs first and handles what
 * the command table can decide: known flags, fixed choices and the presence of a path. Its
 * ParsedFlags then go to ReadCommonArgs or ReadCompressArgs, which convert them to typed fields;
 * the latter also checks how flags combine. Nothing is kept between calls.
 */
#include "cli/command_args.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace core::cli {
namespace {

// Starts from a fresh result, so fields already filled in by the caller are dropped and `args`
// holds only defaults next to the error.
template <typename T>
// NOLINTNEXTLINE(performance-unnecessary-value-param): moved below (missed in a template)
ArgsResult<T> Failed(std::string error) {
  ArgsResult<T> r;
  r.error = std::move(error);
  return r;
}

// A usage error when a flag of `command` with a fixed set of values was given another one.
std::string CheckChoices(const Command& command, const util::ParsedFlags& parsed) {
  for (const FlagChoices& c : command.choices) {
    // A flag that was not given is skipped, so its empty reading is not mistaken for a bad value.
    if (!parsed.Has(c.flag)) continue;
    const std::string value = parsed.String(c.flag);
    if (std::find(c.values.begin(), c.values.end(), value) != c.values.end()) continue;
    std::string allowed;
    for (size_t i = 0; i < c.values.size(); ++i) {
      // Joins the last value with "or" and earlier ones with commas: two values read "a or b",
      // three read "a, b or c".
      if (i > 0) allowed += i + 1 == c.values.size() ? " or " : ", ";
      allowed += c.values[i];
    }
    return fmt::format("invalid value \"{}\" for flag -{}: {}", value, c.flag, allowed);
  }
  return {};
}

}  // namespace

ArgsResult<util::ParsedFlags> ParseCommandLine(const Command& command,
                                               std::span<const std::string_view> args) {
  ArgsResult<util::ParsedFlags> r;
  r.args = util::ParseFlagList(command.flags, args, util::NonFlag::kCollect);
  r.helpRequested = r.args.helpRequested;
  r.error = r.args.error;
  // Help and parser errors end here, before the path check, so `-h` alone yields help and not "no
  // path given".
  if (r.helpRequested || !r.error.empty()) return r;
  r.error = CheckChoices(command, r.args);
  if (r.error.empty() && command.needsPaths && r.args.positionals.empty()) {
    r.error = "no path given";
  }
  return r;
}

CommonArgs ReadCommonArgs(const util::ParsedFlags& flags) {
  CommonArgs common;
  common.paths = flags.positionals;
  common.binDir = flags.String("binDir");
  common.cacheDir = flags.String("cacheDir");
  common.json = flags.Bool("json");
  common.quiet = flags.Bool("quiet");
  common.verbose = flags.Bool("v");
  common.dryRun = flags.Bool("dry-run");
  return common;
}

ArgsResult<CompressArgs> ReadCompressArgs(const util::ParsedFlags& parsed, int defaultJobs) {
  ArgsResult<CompressArgs> r;
  r.args.common = ReadCommonArgs(parsed);
  engine::CompressOptions& o = r.args.options;
  o.output_dir = parsed.String("out");
  o.keepDates = parsed.Bool("keep-dates", o.keepDates);
  // CheckChoices has already limited the value, so the format becomes "webp_lossy" or
  // "webp_lossless".
  if (parsed.Has("webp")) o.format = "webp_" + parsed.String("webp");
  if (parsed.Bool("avif", false)) {
    if (!o.format.empty())
      return Failed<CompressArgs>("flags -avif and -webp cannot be used together");
    o.format = "avif";
  }
  if (parsed.Has("target")) {
    const std::string target = parsed.String("target");
    std::optional<uint64_t> size = ParseSize(target);
    if (!size) {
      return Failed<CompressArgs>(fmt::format(
          "invalid value \"{}\" for flag -target: a size such as 200000, 200k or 1.5M", target));
    }
    o.targetSize = *size;
  }
  for (const char* name : {"width", "height"}) {
    if (!parsed.Has(name)) continue;
    // Zero means -target was not given, since ParseSize never returns 0. This needs -target to be
    // read before this loop; the order on the command line does not matter.
    if (o.targetSize == 0) {
      return Failed<CompressArgs>(fmt::format("flag -{} needs -target", name));
    }
    const int64_t value = parsed.Int(name, 0);
    if (value < 0) {
      return Failed<CompressArgs>(fmt::format("invalid value \"{}\" for flag -{}", value, name));
    }
    (name[0] == 'w' ? o.targetWidth : o.targetHeight) = static_cast<uint64_t>(value);
  }
  // With a target size the engine keeps each image's own format, so a WebP request would be
  // silently dropped; the engine refuses an AVIF request with a target size.
  if (!o.format.empty() && o.targetSize != 0) {
    return Failed<CompressArgs>(fmt::format("flags -{} and -target cannot be used together",
                                            o.format == "avif" ? "avif" : "webp"));
  }
  const int64_t jobs = parsed.Int("jobs", defaultJobs);
  // Checked as 64 bits, so the narrowing to int below cannot change the value.
  if (jobs < 1 || jobs > 1024) {
    return Failed<CompressArgs>(
        fmt::format("invalid value \"{}\" for flag -jobs: from 1 to 1024", jobs));
  }
  r.args.jobs = static_cast<int>(jobs);
  r.args.score = parsed.Bool("score");
  task::WorkLimitsResult limits = task::ReadWorkLimits(parsed);
  if (!limits.error.empty()) return Failed<CompressArgs>(limits.error);
  r.args.limits = limits.limits;
  return r;
}

std::optional<uint64_t> ParseSize(std::string_view text) {
  double unit = 1;
  if (!text.empty()) {
    const char last = text.back();
    if (last == 'k' || last == 'K') unit = 1024;
    if (last == 'm' || last == 'M') unit = 1024.0 * 1024;
    // Only a recognised unit is cut off; in "1G" the letter stays and the loop below refuses it.
    if (unit != 1) text.remove_suffix(1);
  }
  // Digits, at most one ".", and at least one digit: no sign, exponent or space.
  size_t dots = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  // Digits on both sides of the point count. Twelve of them times 2^20 is about 1.05e18, well
  // inside uint64_t. The checks also leave std::stod text it can always convert.
  if (digits == 0 || dots > 1 || digits > 12) return std::nullopt;  // fits 64 bits in M
  const double bytes = std::floor(std::stod(std::string(text)) * unit);
  // Tested after rounding down, so "0.1" is refused while "0.5k" gives 512.
  if (bytes < 1) return std::nullopt;
  return static_cast<uint64_t>(bytes);
}

}  // namespace core::cli
