/*
 * Turns the command line into typed settings. One table, the server's own flags joined with the
 * limit flags, drives both the parsing and the usage text, so the two cannot drift apart. Of
 * several errors the first is kept, in the order parser, score limit, work limits.
 */
#include "host/flags.h"

#include <fmt/format.h>

#include "util/flag_parser.h"

namespace core::host {
namespace {

// The last column is the default as text and repeats the initial values in Flags; change both
// together.
constexpr util::FlagDef kServerOwnFlags[] = {
    {"binDir", util::FlagKind::kString, "dir for image processing executables", ""},
    {"cacheDir", util::FlagKind::kString, "dir for image backup and thumbnails", ""},
    {"keepDates", util::FlagKind::kBool, "results keep their original's modification time", "true"},
    {"port", util::FlagKind::kInt, "server port", "8080"},
    {"scoreLimit", util::FlagKind::kInt, "megapixels of the largest image a score is made for",
     "100"},
};
constexpr auto kServerFlags = task::WithLimitFlags(kServerOwnFlags);

}  // namespace

FlagsResult ParseFlags(std::span<const std::string_view> args) {
  util::ParsedFlags parsed = util::ParseFlagList(kServerFlags, args, util::NonFlag::kStop);
  FlagsResult result;
  result.helpRequested = parsed.helpRequested;
  result.error = parsed.error;
  result.flags.port = parsed.Int("port", result.flags.port);
  result.flags.binDir = parsed.String("binDir");
  result.flags.cacheDir = parsed.String("cacheDir");
  result.flags.keepDates = parsed.Bool("keepDates", result.flags.keepDates);
  result.flags.scoreLimit = parsed.Int("scoreLimit", result.flags.scoreLimit);
  // Checked only when parsing succeeded, so the parser's message is not overwritten.
  if (result.error.empty() && result.flags.scoreLimit < 1) {
    result.error = fmt::format("invalid value \"{}\" for flag -scoreLimit: at least 1",
                               result.flags.scoreLimit);
  }
  task::WorkLimitsResult limits = task::ReadWorkLimits(parsed);
  // Copied even when there is an error, so a caller has to look at error before using flags.
  result.flags.limits = limits.limits;
  if (result.error.empty()) result.error = limits.error;
  return result;
}

std::string FlagUsage(std::string_view program) {
  return fmt::format("usage: {} [flags]\n{}", program, util::FlagListUsage(kServerFlags));
}

}  // namespace core::host
