// The one parser of command-line flags, shared by the server and the subcommands so both spell
// flags alike: a single dash (two are accepted too) and the flag's name, the value as the next
// argument or after "="; a boolean flag takes no next argument ("-json", "-json=false").
// "-h" and "-help" ask for the usage; "--" ends the flags. A flag given twice keeps its last
// value. Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::util {

enum class FlagKind { kString, kInt, kBool };

struct FlagDef {
  std::string_view name;
  FlagKind kind;
  std::string_view help;
  std::string_view defaultText;  // shown as "(default X)" in the usage; empty shows nothing
};

// What to do with an argument that is not a flag.
enum class NonFlag {
  kStop,     // the flags end there; it and the rest are ignored (the server's way)
  kCollect,  // it is a positional argument and flags may follow it (the subcommands' way)
};

struct ParsedFlags {
  std::map<std::string, std::string, std::less<>> values;  // by name; booleans "true"/"false"
  std::vector<std::string> positionals;
  bool helpRequested = false;
  std::string error;  // an unknown flag or a bad value; empty when parsing succeeded

  bool Has(std::string_view name) const { return values.find(name) != values.end(); }
  // The value given for `name`, or `fallback` when it was not given.
  std::string String(std::string_view name, std::string_view fallback = {}) const;
  // The value of an integer flag (checked while parsing), or `fallback`.
  int64_t Int(std::string_view name, int64_t fallback) const;
  // The value of a boolean flag, or `fallback` when it was not given.
  bool Bool(std::string_view name, bool fallback = false) const;
};

// Parses `args` (the arguments after the program or subcommand name) against `table`.
// Integer values must be decimal integers, boolean ones true, false, 1 or 0. With
// NonFlag::kCollect, everything after "--" is positional.
ParsedFlags ParseFlagList(std::span<const FlagDef> table, std::span<const std::string_view> args,
                          NonFlag nonFlag);

// One line per flag, names and types aligned: "  -port int         server port (default 8080)".
std::string FlagListUsage(std::span<const FlagDef> table);

// A decimal integer with an optional "-", nothing before or after it.
std::optional<int64_t> ParseInt(std::string_view text);

}  // namespace core::util
