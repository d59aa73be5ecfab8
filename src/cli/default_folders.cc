/*
 * Works out default folders from the program's place on disk and from the XDG and HOME variables.
 * The tool folder is sought first in the installed layout, then upwards through a build tree. The
 * folder of backups also passes through SettleDataFolder, which may move an older folder, so
 * asking for that default can change the disk.
 */
#include "cli/default_folders.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/executable_path.h"
#include "util/path.h"

namespace core::cli {
namespace {

namespace fs = std::filesystem;

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// `<$var>/core` when the variable holds an absolute path (the base directory rules ignore a
// relative one), else `$HOME/<fallback>/core`; empty without either.
std::string XdgFolder(const char* var, std::string_view fallback) {
  const char* base = std::getenv(var);
  if (base != nullptr && base[0] == '/') return util::JoinPath(base, "core");
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return util::JoinPath(util::JoinPath(home, fallback), "core");
  }
  return {};
}

}  // namespace

std::string ToolFolderFor(const std::string& exe) {
  const fs::path programDir = fs::path(exe).parent_path();
  // For /usr/bin/core this gives /usr/lib/core/bin.
  const fs::path installed = programDir.parent_path() / "lib" / "core" / "bin";
  if (IsFolder(installed)) return util::CleanPath(installed.string());
  std::error_code ec;
  if (!fs::exists(programDir.parent_path() / "CMakeCache.txt", ec)) return {};
  for (fs::path dir = programDir; !dir.empty(); dir = dir.parent_path()) {
    const fs::path tools = dir / "tools" / "bin";
    if (IsFolder(tools)) return util::CleanPath(tools.string());
    // The parent of the root is the root itself, so without this break the loop would not end.
    if (dir == dir.root_path()) break;
  }
  return {};
}

std::string DefaultBinDir() {
  const std::string exe = platform::ExecutablePath();
  return exe.empty() ? std::string() : ToolFolderFor(exe);
}

std::string DefaultCacheDir() {
  const std::string data = XdgFolder("XDG_DATA_HOME", ".local/share");
  const std::string old = XdgFolder("XDG_CACHE_HOME", ".cache");
  // With no old location there is nothing to move, and with no new one there is nowhere to move
  // it; an empty result tells the caller that there is no default.
  if (data.empty() || old.empty()) return data;
  return SettleDataFolder(old, data);
}

std::string SettleDataFolder(const std::string& oldDir, const std::string& newDir) {
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link at newDir counts as something
  // standing there and prevents the move.
  if (fs::exists(fs::symlink_status(newDir, ec)) || !IsFolder(oldDir)) return newDir;
  fs::create_directories(fs::path(newDir).parent_path(), ec);
  if (!ec) fs::rename(oldDir, newDir, ec);
  if (!ec) {
    std::fputs(fmt::format("core: moved the backups from {} to {}\n", oldDir, newDir).c_str(),
               stderr);
    return newDir;
  }
  // Another process may have moved it meanwhile; otherwise the old folder stays in use.
  return IsFolder(newDir) ? newDir : oldDir;
}

std::string DefaultStateDir() { return XdgFolder("XDG_STATE_HOME", ".local/state"); }

}  // namespace core::cli
