/*
 * Resolves the link that Linux keeps to the running program.
 */
#include "platform/executable_path.h"

#include <unistd.h>

#include <climits>

namespace core::platform {

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink cuts a long target without an error, so a full buffer counts as unknown.
  if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace core::platform
