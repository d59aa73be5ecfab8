#include "cli/command_args.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace core::cli {
namespace {

using util::FlagDef;
using util::FlagKind;

constexpr FlagDef kCompressFlags[] = {
    {"out", FlagKind::kString,
     "folder for the outputs; without it images are replaced in place "
     "and their originals backed up",
     ""},
    {"webp", FlagKind::kString, "convert to WebP: lossy or lossless", ""},
    {"target", FlagKind::kString, "wanted size of each output: bytes, or with k (1024) or M", ""},
    {"width", FlagKind::kInt, "wanted width in pixels (with -target)", ""},
    {"height", FlagKind::kInt, "wanted height in pixels (with -target)", ""},
    {"jobs", FlagKind::kInt, "compressions running at once", "processors less one"},
    {"keep-dates", FlagKind::kBool, "each result keeps its original's modification time", "true"},
    {"binDir", FlagKind::kString, "dir for image processing executables",
     "tools/bin found "
     "beside the program"},
    {"cacheDir", FlagKind::kString, "dir for image backup and thumbnails",
     "$XDG_CACHE_HOME/core, else ~/.cache/core"},
    {"json", FlagKind::kBool, "one JSON object per image and a summary", ""},
    {"quiet", FlagKind::kBool, "no progress bar", ""},
    {"dry-run", FlagKind::kBool, "list what would be compressed and change nothing", ""},
    {"v", FlagKind::kBool, "the engine's own lines and the log on standard error", ""},
};

constexpr FlagDef kRestoreFlags[] = {
    {"cacheDir", FlagKind::kString, "dir for image backup and thumbnails",
     "$XDG_CACHE_HOME/core, else ~/.cache/core"},
    {"json", FlagKind::kBool, "one JSON object per image and a summary", ""},
    {"quiet", FlagKind::kBool, "no progress bar", ""},
    {"dry-run", FlagKind::kBool, "list what would be restored and change nothing", ""},
    {"v", FlagKind::kBool, "the log on standard error", ""},
};

constexpr FlagDef kInfoFlags[] = {
    {"cacheDir", FlagKind::kString, "dir for image backup and thumbnails",
     "$XDG_CACHE_HOME/core, else ~/.cache/core"},
    {"json", FlagKind::kBool, "one JSON object per image", ""},
};

template <typename T>
// NOLINTNEXTLINE(performance-unnecessary-value-param): moved below (missed in a template)
ArgsResult<T> Failed(std::string error) {
  ArgsResult<T> r;
  r.error = std::move(error);
  return r;
}

// The flags every subcommand shares, taken from `parsed`; an error when no path is given.
std::string ReadCommon(const util::ParsedFlags& parsed, CommonArgs* common) {
  common->paths = parsed.positionals;
  common->binDir = parsed.String("binDir");
  common->cacheDir = parsed.String("cacheDir");
  common->json = parsed.Bool("json");
  common->quiet = parsed.Bool("quiet");
  common->verbose = parsed.Bool("v");
  common->dryRun = parsed.Bool("dry-run");
  return common->paths.empty() ? "no path given" : "";
}

ArgsResult<CommonArgs> ParseCommon(std::span<const FlagDef> flags,
                                   std::span<const std::string_view> args) {
  util::ParsedFlags parsed = util::ParseFlagList(flags, args, util::NonFlag::kCollect);
  ArgsResult<CommonArgs> r;
  r.helpRequested = parsed.helpRequested;
  r.error = parsed.error;
  if (r.helpRequested || !r.error.empty()) return r;
  r.error = ReadCommon(parsed, &r.args);
  return r;
}

}  // namespace

std::span<const FlagDef> CompressFlags() { return kCompressFlags; }
std::span<const FlagDef> RestoreFlags() { return kRestoreFlags; }
std::span<const FlagDef> InfoFlags() { return kInfoFlags; }

ArgsResult<CompressArgs> ParseCompressArgs(std::span<const std::string_view> args,
                                           int defaultJobs) {
  util::ParsedFlags parsed = util::ParseFlagList(kCompressFlags, args, util::NonFlag::kCollect);
  ArgsResult<CompressArgs> r;
  r.helpRequested = parsed.helpRequested;
  r.error = parsed.error;
  if (r.helpRequested || !r.error.empty()) return r;
  if (std::string err = ReadCommon(parsed, &r.args.common); !err.empty()) {
    return Failed<CompressArgs>(err);
  }
  engine::CompressOptions& o = r.args.options;
  o.output_dir = parsed.String("out");
  o.keepDates = parsed.Bool("keep-dates", o.keepDates);
  if (parsed.Has("webp")) {
    const std::string webp = parsed.String("webp");
    if (webp != "lossy" && webp != "lossless") {
      return Failed<CompressArgs>(
          fmt::format("invalid value \"{}\" for flag -webp: lossy or lossless", webp));
    }
    o.format = "webp_" + webp;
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
  // silently dropped.
  if (!o.format.empty() && o.targetSize != 0) {
    return Failed<CompressArgs>("flags -webp and -target cannot be used together");
  }
  const int64_t jobs = parsed.Int("jobs", defaultJobs);
  if (jobs < 1 || jobs > 1024) {
    return Failed<CompressArgs>(
        fmt::format("invalid value \"{}\" for flag -jobs: from 1 to 1024", jobs));
  }
  r.args.jobs = static_cast<int>(jobs);
  return r;
}

ArgsResult<CommonArgs> ParseRestoreArgs(std::span<const std::string_view> args) {
  return ParseCommon(kRestoreFlags, args);
}

ArgsResult<CommonArgs> ParseInfoArgs(std::span<const std::string_view> args) {
  return ParseCommon(kInfoFlags, args);
}

std::optional<uint64_t> ParseSize(std::string_view text) {
  double unit = 1;
  if (!text.empty()) {
    const char last = text.back();
    if (last == 'k' || last == 'K') unit = 1024;
    if (last == 'm' || last == 'M') unit = 1024.0 * 1024;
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
  if (digits == 0 || dots > 1 || digits > 12) return std::nullopt;  // fits 64 bits in M
  const double bytes = std::floor(std::stod(std::string(text)) * unit);
  if (bytes < 1) return std::nullopt;
  return static_cast<uint64_t>(bytes);
}

}  // namespace core::cli
