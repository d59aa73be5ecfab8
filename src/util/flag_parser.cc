/*
 * Turns command-line arguments into a ParsedFlags by looking names up in a caller's table, and
 * prints that table as usage text. ParseFlagList goes through the arguments once, checks a value
 * before storing it as text, and returns at the first error with what it had gathered so far. The
 * getters convert the stored text when asked, so callers should look at `error` and
 * `helpRequested` before they use the values.
 */
#include "util/flag_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace core::util {
namespace {

// The result points into the caller's table, or is null for an unknown name.
const FlagDef* Lookup(std::span<const FlagDef> table, std::string_view name) {
  for (const FlagDef& def : table) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

// A boolean has an empty kind name, which makes FlagListUsage print the flag's name alone.
std::string_view KindName(FlagKind kind) {
  switch (kind) {
    case FlagKind::kString:
      return "string";
    case FlagKind::kInt:
      return "int";
    case FlagKind::kBool:
      return "";
  }
  return "";
}

// The value of `def` checked and in its stored form, or the error text.
std::string CheckValue(const FlagDef& def, std::string_view value, std::string* error) {
  switch (def.kind) {
    case FlagKind::kString:
      return std::string(value);
    case FlagKind::kInt:
      if (!ParseInt(value)) {
        *error = fmt::format("invalid value \"{}\" for flag -{}: not an integer", value, def.name);
      }
      // Kept as typed, so "007" stays "007" and Int converts it later. A bad integer is returned
      // too, but the caller drops it because the error is set.
      return std::string(value);
    case FlagKind::kBool: {
      std::optional<bool> b = ParseBool(value);
      if (!b) {
        *error = fmt::format("invalid value \"{}\" for flag -{}: not a boolean", value, def.name);
        return {};
      }
      // "1" and "0" are stored as words, so Bool has one spelling to compare with.
      return *b ? "true" : "false";
    }
  }
  return std::string(value);
}

}  // namespace

std::string ParsedFlags::String(std::string_view name, std::string_view fallback) const {
  auto it = values.find(name);
  return it == values.end() ? std::string(fallback) : it->second;
}

int64_t ParsedFlags::Int(std::string_view name, int64_t fallback) const {
  auto it = values.find(name);
  if (it == values.end()) return fallback;
  // The fallback also covers a string flag asked for as a number when its text is not one.
  return ParseInt(it->second).value_or(fallback);
}

bool ParsedFlags::Bool(std::string_view name, bool fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second == "true";
}

ParsedFlags ParseFlagList(std::span<const FlagDef> table, std::span<const std::string_view> args,
                          NonFlag nonFlag) {
  ParsedFlags result;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    const bool endMark = arg == "--";
    // The size test comes before arg[0] because an argument may be empty; it also makes a lone "-"
    // a plain argument.
    if (endMark || arg.size() < 2 || arg[0] != '-') {
      if (nonFlag == NonFlag::kStop) break;
      if (endMark) {
        for (++i; i < args.size(); ++i) result.positionals.emplace_back(args[i]);
        break;
      }
      result.positionals.emplace_back(arg);
      continue;
    }
    size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view name = arg.substr(dashes);
    // For "---out" two dashes are cut and "-out" is left, which is refused here, as are "-=x" and
    // "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      result.error = fmt::format("bad flag syntax: {}", arg);
      return result;
    }
    std::optional<std::string_view> value;
    // Splits at the first "=": "-out=a=b" gives "a=b", and "-out=" gives an empty value that
    // counts as given, so the next argument is not taken.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Comes before the lookup, so help needs no table entry and arguments after it are not
    // checked.
    if (name == "h" || name == "help") {
      result.helpRequested = true;
      return result;
    }
    const FlagDef* def = Lookup(table, name);
    if (def == nullptr) {
      result.error = fmt::format("unknown flag: -{}", name);
      return result;
    }
    // Must come before the next argument is taken; otherwise "-json a" would use up the path as
    // its value.
    if (!value && def->kind == FlagKind::kBool) value = "true";
    if (!value) {
      if (i + 1 == args.size()) {
        result.error = fmt::format("missing value for flag -{}", name);
        return result;
      }
      // Taken whatever it looks like, so "-out -json" stores "-json" as the folder.
      value = args[++i];
    }
    std::string stored = CheckValue(*def, *value, &result.error);
    if (!result.error.empty()) return result;
    result.values.insert_or_assign(std::string(name), std::move(stored));
  }
  return result;
}

std::string FlagListUsage(std::span<const FlagDef> table) {
  auto head = [](const FlagDef& def) {
    std::string_view kind = KindName(def.kind);
    return kind.empty() ? fmt::format("-{}", def.name) : fmt::format("-{} {}", def.name, kind);
  };
  size_t width = 0;
  // The widest name and type sets the column where the help texts start.
  for (const FlagDef& def : table) width = std::max(width, head(def).size());
  std::string text;
  for (const FlagDef& def : table) {
    text += fmt::format("  {:<{}}  {}", head(def), width, def.help);
    if (!def.defaultText.empty()) text += fmt::format(" (default {})", def.defaultText);
    text += '\n';
  }
  return text;
}

std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no blanks and takes no "+", so " 5" and "+5" fail; the end test refuses
  // "12x", and `ec` a number too large for int64_t.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace core::util
