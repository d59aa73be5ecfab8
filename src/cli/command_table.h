// The one table of the command line's commands: name, one-line summary, synopsis, description,
// examples, flags (with the values a flag takes, where they are a fixed set) and the function
// that runs it. Dispatch, help, the did-you-mean suggestion, the manual page and the shell
// completions all read it, so they never disagree. Constant data; callable from any thread.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "engine/busy_paths.h"
#include "util/flag_parser.h"

namespace core::cli {

// What the process hands every command: the registry of the files it works on (not null).
struct CommandContext {
  std::shared_ptr<engine::PathRegistry> paths;
};

// Runs a command whose command line parsed cleanly (cli/command_args.h); returns the exit
// status (cli/commands.h).
using CommandRun = int (*)(const util::ParsedFlags& flags, const CommandContext& context);

// The values a flag takes, when they are a fixed set: any other value is a usage error, and the
// completions offer these.
struct FlagChoices {
  std::string_view flag;
  std::span<const std::string_view> values;
};

struct Command {
  std::string_view name;
  std::string_view summary;   // one line, for the overview and the manual's list
  std::string_view synopsis;  // "core compress [flags] PATH..."
  std::string_view about;     // what it does: whole lines, each ending in "\n"
  std::string_view examples;  // "  core ...\n" lines; may be empty
  std::span<const util::FlagDef> flags;
  std::span<const FlagChoices> choices;
  bool needsPaths;  // a command line without a path is a usage error
  CommandRun run;
  bool hidden = false;  // left out of help, suggestions, the manual and the completions
};

// Every command, in the order help and the manual list them (hidden ones last).
std::span<const Command> Commands();
// The command called `name` (hidden ones too); nullptr when there is none.
const Command* FindCommand(std::string_view name);

}  // namespace core::cli
