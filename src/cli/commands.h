// The subcommands. Each takes the arguments after its name and returns the exit status:
// 0 when every image succeeded (or was kept because the result was not smaller), 1 when any
// failed, 2 for a usage error, 128 + the signal when a stop request (Ctrl-C) ended the run.
// Main thread only.
#pragma once

#include <span>
#include <string_view>

namespace core::cli {

int RunCompress(std::span<const std::string_view> args);
int RunRestore(std::span<const std::string_view> args);
int RunInfo(std::span<const std::string_view> args);

}  // namespace core::cli
