#include "cli/cli_main.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>

#include "cli/commands.h"
#include "cli/help.h"

#ifndef CORE_VERSION
#define CORE_VERSION "unknown"
#endif

namespace core::cli {
namespace {

int RunHelp(std::span<const std::string_view> args) {
  if (args.empty()) {
    std::fputs(GeneralHelp().c_str(), stdout);
    return 0;
  }
  if (!CommandHelp(args[0])) {
    return UsageError("help", fmt::format("unknown command \"{}\"; did you mean \"{}\"?", args[0],
                                          ClosestCommand(args[0])));
  }
  return PrintCommandHelp(args[0]);
}

int RunVersion(std::span<const std::string_view> /*args*/) {
  std::fputs("core " CORE_VERSION "\n", stdout);
  return 0;
}

}  // namespace

bool IsCommandLine(std::span<const std::string_view> args) {
  return !args.empty() && !args[0].starts_with("-");
}

int Main(std::span<const std::string_view> args) {
  // A reader that leaves (`| head`) must not end the process in the middle of a batch, with
  // tools left running and temporaries behind; writes to it fail instead.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string_view command = args[0];
  const std::span<const std::string_view> rest = args.subspan(1);
  if (command == "compress") return RunCompress(rest);
  if (command == "restore") return RunRestore(rest);
  if (command == "info") return RunInfo(rest);
  if (command == "help") return RunHelp(rest);
  if (command == "version") return RunVersion(rest);
  std::fputs(fmt::format("core: unknown command \"{}\"; did you mean \"{}\"?\n"
                         "Run `core help` for the commands.\n",
                         command, ClosestCommand(command))
                 .c_str(),
             stderr);
  return 2;
}

}  // namespace core::cli
