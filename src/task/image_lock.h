// The lock that keeps processes (a server and command lines, or several command lines) from
// compressing or restoring one image at the same time: an advisory lock on a file in the cache
// folder (folder kLockFolder, keyed like the backup). Taken around every compression and
// restore of an image, whether in place or exported; waits while another holder has it.
// Lock files stay on disk, empty. Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "util/error.h"

namespace core::task {

// Waits for and takes the lock of the image at `path`; creates the lock's folders. Errors: the
// folder ("mkdir <folder>: <reason>") or the lock file ("lock <file>: <reason>") cannot be made.
util::Result<platform::FileLock> LockImage(std::string_view cacheDir, const std::string& path);

}  // namespace core::task
