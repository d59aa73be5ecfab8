// The subcommands' names and help texts, and the messages that end a run early. Help goes to
// standard output (it was asked for); usage errors go to standard error. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::cli {

// The subcommand names in the order the help lists them.
inline constexpr std::string_view kCommandNames[] = {"compress", "restore", "info", "help",
                                                     "version"};

// The overview: the subcommands and the server mode.
std::string GeneralHelp();
// The help of one subcommand (synopsis, what it does, its flags, examples); nullopt for a
// name that is none.
std::optional<std::string> CommandHelp(std::string_view name);

// Prints the help of `name` on standard output; returns 0.
int PrintCommandHelp(std::string_view name);
// Prints "core <command>: <error>" and where to find the usage on standard error; returns 2.
int UsageError(std::string_view command, std::string_view error);
// Prints "core: <error>" on standard error; returns 1.
int RunError(std::string_view error);

// The subcommand closest to `word` by edit distance (ties: the earlier in the list).
std::string_view ClosestCommand(std::string_view word);

}  // namespace core::cli
