#include "cli/default_folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/executable_path.h"
#include "util/path.h"

namespace core::cli {

std::string DefaultBinDir() {
  namespace fs = std::filesystem;
  const std::string exe = platform::ExecutablePath();
  if (exe.empty()) return {};
  for (fs::path dir = fs::path(exe).parent_path(); !dir.empty(); dir = dir.parent_path()) {
    const fs::path tools = dir / "tools" / "bin";
    std::error_code ec;
    if (fs::is_directory(tools, ec)) return util::CleanPath(tools.string());
    if (dir == dir.root_path()) break;
  }
  return {};
}

std::string DefaultCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] != '\0') return util::JoinPath(xdg, "core");
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return util::JoinPath(home, ".cache/core");
  return {};
}

}  // namespace core::cli
