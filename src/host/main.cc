#include <string_view>
#include <vector>

#include "cli/cli_main.h"
#include "host/startup.h"

// A first argument that is a word names a subcommand (cli/); otherwise this is the server.
int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (core::cli::IsCommandLine(args)) return core::cli::Main(args);
  return core::host::Main(argc, argv);
}
