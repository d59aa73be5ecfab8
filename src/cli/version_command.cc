/*
 * Prints the version line to stdout; a build that does not define CORE_VERSION prints "unknown".
 */
#include <cstdio>

#include "cli/commands.h"

#ifndef CORE_VERSION
#define CORE_VERSION "unknown"
#endif

namespace core::cli {

int RunVersion(const util::ParsedFlags& /*flags*/, const CommandContext& /*context*/) {
  std::fputs("core " CORE_VERSION "\n", stdout);
  return 0;
}

}  // namespace core::cli
