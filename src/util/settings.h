// The process-wide settings. Written once during start-up, before the listener opens, and
// only read afterwards, so they need no lock. Tests may set them before starting threads.
#pragma once

#include <string>

namespace core::util {

extern std::string BinDir;    // tool folder (-binDir)
extern std::string CacheDir;  // backups and thumbnails (-cacheDir)
extern bool Debug;            // kvz_debug set to anything non-empty

}  // namespace core::util
