#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli_main.h"
#include "engine/busy_paths.h"
#include "host/startup.h"

// A first argument that is a word names a subcommand (cli/); otherwise this is the server.
int main(int argc, char** argv) {
  // Everything in this process that works on a file registers it here, so that no two of its
  // compressions work on one file at once.
  auto paths = std::make_shared<core::engine::PathRegistry>();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (core::cli::IsCommandLine(args)) return core::cli::Main(args, std::move(paths));
  return core::host::Main(argc, argv, std::move(paths));
}
