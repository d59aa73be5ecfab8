// The help texts, made from the command table (cli/command_table.h), and the messages that end a
// run early. Help goes to standard output (it was asked for); usage errors go to standard
// error. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::cli {

// The overview: the commands and the server mode.
std::string GeneralHelp();
// The help of one command (synopsis, what it does, its flags, examples); nullopt for a name
// that is none.
std::optional<std::string> CommandHelp(std::string_view name);

// Prints the help of `name` on standard output; returns 0.
int PrintCommandHelp(std::string_view name);
// Prints "core <command>: <error>" and where to find the usage on standard error; returns 2.
int UsageError(std::string_view command, std::string_view error);
// Prints "core: <error>" on standard error; returns 1.
int RunError(std::string_view error);

// The command closest to `word` by edit distance (ties: the earlier in the table); hidden
// commands are never suggested.
std::string_view ClosestCommand(std::string_view word);

}  // namespace core::cli
