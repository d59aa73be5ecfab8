// The arguments of the subcommands, read by the server's flag parser (util/flag_parser.h), so
// both modes spell flags alike and flags may come before or after the paths. Every check that
// makes a command line a usage error (exit status 2) happens here. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compress_options.h"
#include "util/flag_parser.h"

namespace core::cli {

// What every working subcommand shares.
struct CommonArgs {
  std::vector<std::string> paths;  // as given
  std::string binDir;              // tool folder; empty: the default (cli/default_folders.h)
  std::string cacheDir;            // cache folder; empty: the default
  bool json = false;               // one JSON object per image and a summary on standard output
  bool quiet = false;              // no progress bar
  bool verbose = false;            // the engine's lines and the log on standard error
  bool dryRun = false;             // list what would be done, change nothing
};

struct CompressArgs {
  CommonArgs common;
  engine::CompressOptions options;  // output_dir as given; made absolute when the run starts
  int jobs = 1;
};

template <typename T>
struct ArgsResult {
  T args;
  bool helpRequested = false;
  std::string error;  // a usage error; empty when the command line is good
};

// The flags of each subcommand, for parsing and for its help text.
std::span<const util::FlagDef> CompressFlags();
std::span<const util::FlagDef> RestoreFlags();
std::span<const util::FlagDef> InfoFlags();

// `defaultJobs` stands for -jobs when it is not given. Usage errors: those of the parser, no
// path, -webp other than lossy or lossless, a bad -target, -width or -height without -target
// or below 0, -webp with -target, -jobs below 1.
ArgsResult<CompressArgs> ParseCompressArgs(std::span<const std::string_view> args, int defaultJobs);
// Usage errors: those of the parser, no path.
ArgsResult<CommonArgs> ParseRestoreArgs(std::span<const std::string_view> args);
ArgsResult<CommonArgs> ParseInfoArgs(std::span<const std::string_view> args);

// A size in bytes: digits with an optional fraction, then optionally "k" (1024 bytes) or "M"
// (1024 * 1024), either case; the result is rounded down and must be at least 1 byte.
std::optional<uint64_t> ParseSize(std::string_view text);

}  // namespace core::cli
