#include <memory>
#include <string_view>
#include <vector>

#include "cli/cli_main.h"
#include "engine/busy_paths.h"
#include "host/startup.h"

// A first argument that is a word names a subcommand (cli/); otherwise this is the server.
int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (core::cli::IsCommandLine(args)) return core::cli::Main(args);
  // Everything the server does to a file registers it here, so that no two of its
  // compressions work on one file at once. (A command line's batch makes its own.)
  return core::host::Main(argc, argv, std::make_shared<core::engine::PathRegistry>());
}
