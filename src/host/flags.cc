#include "host/flags.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace core::host {
namespace {

enum class FlagName { kPort, kBinDir, kCacheDir };

std::optional<FlagName> Lookup(std::string_view name) {
  if (name == "port") return FlagName::kPort;
  if (name == "binDir") return FlagName::kBinDir;
  if (name == "cacheDir") return FlagName::kCacheDir;
  return std::nullopt;
}

// A decimal integer with an optional "-", nothing before or after it.
std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

FlagsResult ParseFlags(std::span<const std::string_view> args) {
  FlagsResult result;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-flag ends the flags
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      result.error = fmt::format("bad flag syntax: {}", arg);
      return result;
    }
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      result.helpRequested = true;
      return result;
    }
    std::optional<FlagName> flag = Lookup(name);
    if (!flag) {
      result.error = fmt::format("unknown flag: -{}", name);
      return result;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        result.error = fmt::format("missing value for flag -{}", name);
        return result;
      }
      value = args[++i];
    }
    switch (*flag) {
      case FlagName::kPort: {
        std::optional<int64_t> port = ParseInt(*value);
        if (!port) {
          result.error = fmt::format("invalid value \"{}\" for flag -port: not an integer", *value);
          return result;
        }
        result.flags.port = *port;
        break;
      }
      case FlagName::kBinDir:
        result.flags.binDir = std::string(*value);
        break;
      case FlagName::kCacheDir:
        result.flags.cacheDir = std::string(*value);
        break;
    }
  }
  return result;
}

std::string FlagUsage(std::string_view program) {
  return fmt::format(
      "usage: {} [flags]\n"
      "  -binDir string    dir for image processing executables\n"
      "  -cacheDir string  dir for image backup and thumbnails\n"
      "  -port int         server port (default 8080)\n",
      program);
}

}  // namespace core::host
