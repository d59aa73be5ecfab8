#include "task/image_lock.h"

#include <utility>

#include "task/cache_key.h"
#include "util/path.h"

namespace core::task {

ImageLock& ImageLock::operator=(ImageLock&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = std::move(other.lock_);
    file_ = std::move(other.file_);
    root_ = std::move(other.root_);
  }
  return *this;
}

void ImageLock::Release() {
  if (!lock_.held()) return;
  lock_.Release();
  RemoveEmptyKeyFolders(file_, root_);
}

util::Result<ImageLock> LockImage(const CacheAccess& cache, const std::string& path) {
  const std::string& cacheDir = cache.cacheDir();
  if (cacheDir.empty()) return {};
  ImageLock result;
  result.root_ = util::JoinPath(cacheDir, kLockFolder);
  result.file_ = CacheFilePath(cacheDir, kLockFolder, path);
  // A holder that releases a long key's lock deletes the key folders left empty, which may
  // happen while they are made here or before the lock file is opened.
  util::Error err =
      cache.WriteInKeyFolder(kLockFolder, util::PathDir(result.file_), [&result]() -> util::Error {
        result.lock_ = platform::FileLock::Acquire(result.file_, kCacheFileMode);
        if (result.lock_.held()) return {};
        return util::ErrnoError("lock " + result.file_, result.lock_.error());
      });
  if (err) return {ImageLock(), err};
  return {std::move(result), {}};
}

}  // namespace core::task
