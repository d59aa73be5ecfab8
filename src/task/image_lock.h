// The lock that keeps processes (a server and command lines, or several command lines) from
// compressing or restoring one image at the same time: an advisory lock on a file in the cache
// folder (folder kLockFolder, keyed like the backup). Taken around every compression and
// restore of an image, whether in place or exported; waits while another holder has it. The
// lock file, and the key folders a long key needed, are deleted on release, so the folder
// holds only the locks of images being worked on. Without a cache folder (an empty cacheDir,
// as a server started without -cacheDir has) there is no folder that processes share: nothing
// is locked and nothing is written. Callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "task/cache_access.h"
#include "util/error.h"

namespace core::task {

class ImageLock {
 public:
  ImageLock() = default;  // holds nothing
  ImageLock(ImageLock&& other) noexcept = default;
  ImageLock& operator=(ImageLock&& other) noexcept;
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;
  ~ImageLock() { Release(); }

  // Deletes the lock file and its empty key folders and releases the lock.
  void Release();
  bool held() const { return lock_.held(); }

 private:
  friend util::Result<ImageLock> LockImage(const CacheAccess& cache, const std::string& path);
  platform::FileLock lock_;
  std::string file_;
  std::string root_;  // the cache folder joined with kLockFolder
};

// Waits for and takes the lock of the image at `path`; creates the lock's folders and the
// private lock file (task/cache_access.h). With no cache folder given the result holds
// nothing and there is no error. Errors: the lock folder is refused or cannot be made, or
// the lock file cannot be made ("lock <file>: <reason>").
util::Result<ImageLock> LockImage(const CacheAccess& cache, const std::string& path);

}  // namespace core::task
