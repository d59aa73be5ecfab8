// Where the subcommands find the tool folder and the cache folder when no flag names them,
// chosen so that a command line and a server started by run.sh share one cache folder and so
// restore each other's backups. Reads the environment and the file system; main thread only.
#pragma once

#include <string>

namespace core::cli {

// The first folder "tools/bin" found in the folder of the running program or in one of its
// ancestors (a build in build/default/bin of a checkout finds the checkout's tool folder);
// empty when there is none, and the tools are then looked up through PATH.
std::string DefaultBinDir();

// $XDG_CACHE_HOME/core when XDG_CACHE_HOME is set and not empty, else $HOME/.cache/core;
// empty when neither variable is set.
std::string DefaultCacheDir();

}  // namespace core::cli
