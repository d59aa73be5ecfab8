// The commands' entry points, which the command table (cli/command_table.h) names. Each is
// given its parsed flags and returns the exit status: 0 when every image succeeded (or was
// kept because the result was not smaller), 1 when any failed, 2 for a usage error, 128 + the
// signal when a stop request (Ctrl-C) ended the run. Main thread only.
#pragma once

#include "cli/command_table.h"
#include "util/flag_parser.h"

namespace core::cli {

int RunCompress(const util::ParsedFlags& flags, const CommandContext& context);
int RunRestore(const util::ParsedFlags& flags, const CommandContext& context);
int RunInfo(const util::ParsedFlags& flags, const CommandContext& context);
int RunCompare(const util::ParsedFlags& flags, const CommandContext& context);
int RunOpen(const util::ParsedFlags& flags, const CommandContext& context);
int RunHelp(const util::ParsedFlags& flags, const CommandContext& context);
int RunVersion(const util::ParsedFlags& flags, const CommandContext& context);
// Hidden: writes the manual page or a shell completion, made from the command table, to a file
// (the build's step after linking).
int RunGenerate(const util::ParsedFlags& flags, const CommandContext& context);

}  // namespace core::cli
