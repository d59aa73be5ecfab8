// The command line for scripts and terminals: `core COMMAND ...`. A first argument that does
// not begin with "-" names a subcommand; no arguments, or flags first, start the server
// instead (host/). Main thread only.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "engine/busy_paths.h"

namespace core::cli {

// Whether `args` (after the program name) are a subcommand's command line.
bool IsCommandLine(std::span<const std::string_view> args);

// Runs the subcommand that args[0] names, with the rest as its arguments, and returns the exit
// status. A word that names no subcommand is a usage error (2) with the closest one suggested.
// `paths` is the process's registry of the files it works on (not null).
int Main(std::span<const std::string_view> args, std::shared_ptr<engine::PathRegistry> paths);

}  // namespace core::cli
