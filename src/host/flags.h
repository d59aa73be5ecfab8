// The server's command line, read by the shared flag parser (util/flag_parser.h): the
// server's own flags and the limits of its compressions (task/limit_flags.h), each a single dash
// (two are accepted too) and its name, with the value as the next argument or after "=". Parsing
// stops at the first argument that is not a flag, or after
// "--"; the rest is ignored. A flag given twice keeps its last value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "task/limit_flags.h"

namespace core::host {

struct Flags {
  int64_t port = 8080;
  std::string binDir;
  std::string cacheDir;
  bool keepDates = true;     // results keep their original's modification time
  int64_t scoreLimit = 100;  // megapixels: a larger pair is "too large to score"
  task::WorkLimits limits;
};

struct FlagsResult {
  Flags flags;
  bool helpRequested = false;  // -h or -help
  std::string error;           // an unknown flag or a bad value; empty when parsing succeeded
};

// Parses the arguments after the program name.
FlagsResult ParseFlags(std::span<const std::string_view> args);

// The usage text: each flag with its type, help text and default, one line each.
std::string FlagUsage(std::string_view program);

}  // namespace core::host
