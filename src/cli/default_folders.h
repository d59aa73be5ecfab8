// Where the commands find the tool folder, the folder of backups and the log folder when no
// flag names them, chosen so that the command line, a server started by `core open` or by
// run.sh, and the installed package share one folder of backups and so restore each other's.
// Reads the environment and the file system; main thread only.
#pragma once

#include <string>

namespace core::cli {

// The tool folder of the program file at `exe` (an absolute path): the installed layout
// <exe folder>/../lib/core/bin when it exists; otherwise, only for a program inside a build
// tree (a CMakeCache.txt in the parent of its folder), the first "tools/bin" in its folder or
// above (build/default/bin of a checkout finds the checkout's tool folder); otherwise empty,
// and the tools are looked up through PATH. No stray tools/bin above an installed program wins.
std::string ToolFolderFor(const std::string& exe);
// ToolFolderFor the running program.
std::string DefaultBinDir();

// The folder of backups: $XDG_DATA_HOME/core, else ~/.local/share/core (backups are the
// user's data, not a cache that cleaners may delete); empty when neither variable is set.
// Earlier versions kept them in $XDG_CACHE_HOME/core (else ~/.cache/core): see
// SettleDataFolder.
std::string DefaultCacheDir();

// Moves the backups of an earlier version from `oldDir` to `newDir` when `oldDir` is a folder
// and nothing stands at `newDir` yet (making the parents of `newDir`), and says so on standard
// error. Returns the folder to use: `newDir`, or `oldDir` when it could not be moved (another
// file system), so that no backup is lost to a restore.
std::string SettleDataFolder(const std::string& oldDir, const std::string& newDir);

// The folder of the log of a server that `core open` starts: $XDG_STATE_HOME/core, else
// ~/.local/state/core; empty when neither variable is set.
std::string DefaultStateDir();

}  // namespace core::cli
