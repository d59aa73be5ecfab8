/*
 * Builds help texts from the command table and prints the short messages that end a run.
 * CommandHelp is the common source: RunHelp first calls it to test the name, then PrintCommandHelp
 * calls it again for the text. An unknown name given to RunHelp becomes a usage error with the
 * nearest visible command as a suggestion. The return values are exit statuses: 0 for help, 1 for
 * a failed run, 2 for wrong usage.
 */
#include "cli/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cli/command_table.h"
#include "cli/commands.h"
#include "util/flag_parser.h"

namespace core::cli {
namespace {

// Counts the insertions, deletions and replacements that turn one word into the other, keeping a
// single row of the table. After round i, row[j] is the distance between the first i letters of a
// and the first j of b; diagonal saves the previous round's row[j - 1] before it is lost. Swapped
// letters cost two: "hlep" to "help" gives 2.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string GeneralHelp() {
  std::string text =
      "usage: core COMMAND [flags] PATH...\n"
      "       core [server flags]\n\n"
      "Commands:\n";
  for (const Command& c : Commands()) {
    // Names are padded to ten columns, so a visible name needs at most nine letters to keep a
    // space before its summary.
    if (!c.hidden) text += fmt::format("  {:<10}{}\n", c.name, c.summary);
  }
  text +=
      "\nWithout a command (no arguments, or a first argument that begins with \"-\") core\n"
      "serves the desktop interface on 127.0.0.1; `core -h` lists the server flags.\n"
      "Run `core help COMMAND` for the flags of a command.\n";
  return text;
}

std::optional<std::string> CommandHelp(std::string_view name) {
  const Command* c = FindCommand(name);
  if (c == nullptr) return std::nullopt;
  std::string text = fmt::format("usage: {}\n\n{}", c->synopsis, c->about);
  if (!c->flags.empty()) text += "\nFlags:\n" + util::FlagListUsage(c->flags);
  if (!c->examples.empty()) text += fmt::format("\nExamples:\n{}", c->examples);
  return text;
}

int PrintCommandHelp(std::string_view name) {
  std::optional<std::string> text = CommandHelp(name);
  // An unknown name falls back to the general help. The temporary string behind c_str() lives
  // until fputs has returned.
  std::fputs(text ? text->c_str() : GeneralHelp().c_str(), stdout);
  return 0;
}

int RunHelp(const util::ParsedFlags& flags, const CommandContext& /*context*/) {
  if (flags.positionals.empty()) {
    std::fputs(GeneralHelp().c_str(), stdout);
    return 0;
  }
  const std::string& name = flags.positionals[0];
  if (!CommandHelp(name)) {
    return UsageError("help", fmt::format("unknown command \"{}\"; did you mean \"{}\"?", name,
                                          ClosestCommand(name)));
  }
  return PrintCommandHelp(name);
}

int UsageError(std::string_view command, std::string_view error) {
  std::fputs(
      fmt::format("core {}: {}\nRun `core help {}` for usage.\n", command, error, command).c_str(),
      stderr);
  return 2;
}

int RunError(std::string_view error) {
  std::fputs(fmt::format("core: {}\n", error).c_str(), stderr);
  return 1;
}

std::string_view ClosestCommand(std::string_view word) {
  std::string_view best;
  size_t bestDistance = SIZE_MAX;
  for (const Command& c : Commands()) {
    if (c.hidden) continue;
    const size_t d = EditDistance(word, c.name);
    // Strictly less, so that of two equally close commands the earlier one in the table stays.
    if (d < bestDistance) {
      best = c.name;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace core::cli
