// The arguments of the subcommands, read against the command table's flags by the server's flag
// parser (util/flag_parser.h), so both modes spell flags alike and flags may come before or
// after the paths. Every check that makes a command line a usage error (exit status 2) happens
// here. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_table.h"
#include "engine/compress_options.h"
#include "task/limit_flags.h"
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
  bool score = false;       // score each result against its original after its compression
  task::WorkLimits limits;  // the limit flags shared with the server
};

template <typename T>
struct ArgsResult {
  T args;
  bool helpRequested = false;
  std::string error;  // a usage error; empty when the command line is good
};

// Parses `args` (the words after the command's name) against the command's flags. Usage errors:
// those of the parser, a value outside a flag's choices, no path for a command that needs one.
ArgsResult<util::ParsedFlags> ParseCommandLine(const Command& command,
                                               std::span<const std::string_view> args);

// The flags every image command shares; flags the command does not have read as not given.
CommonArgs ReadCommonArgs(const util::ParsedFlags& flags);

// The compress command's arguments; `defaultJobs` stands for -jobs when it is not given. Usage
// errors: a bad -target, -width or -height without -target or below 0, -webp with -target,
// -jobs outside 1..1024.
ArgsResult<CompressArgs> ReadCompressArgs(const util::ParsedFlags& flags, int defaultJobs);

// A size in bytes: digits with an optional fraction, then optionally "k" (1024 bytes) or "M"
// (1024 * 1024), either case; the result is rounded down and must be at least 1 byte.
std::optional<uint64_t> ParseSize(std::string_view text);

}  // namespace core::cli
