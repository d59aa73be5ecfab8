#include "cli/cli_main.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <utility>

#include "cli/command_args.h"
#include "cli/command_table.h"
#include "cli/help.h"

namespace core::cli {

bool IsCommandLine(std::span<const std::string_view> args) {
  return !args.empty() && !args[0].starts_with("-");
}

int Main(std::span<const std::string_view> args, std::shared_ptr<engine::PathRegistry> paths) {
  // A reader that leaves (`| head`) must not end the process in the middle of a batch, with
  // tools left running and temporaries behind; writes to it fail instead.
  std::signal(SIGPIPE, SIG_IGN);
  const Command* command = FindCommand(args[0]);
  if (command == nullptr) {
    std::fputs(fmt::format("core: unknown command \"{}\"; did you mean \"{}\"?\n"
                           "Run `core help` for the commands.\n",
                           args[0], ClosestCommand(args[0]))
                   .c_str(),
               stderr);
    return 2;
  }
  ArgsResult<util::ParsedFlags> parsed = ParseCommandLine(*command, args.subspan(1));
  if (parsed.helpRequested) return PrintCommandHelp(command->name);
  if (!parsed.error.empty()) return UsageError(command->name, parsed.error);
  return command->run(parsed.args, CommandContext{std::move(paths)});
}

}  // namespace core::cli
