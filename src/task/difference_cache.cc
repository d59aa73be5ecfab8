/*
 * Stores, locates and deletes one difference map per image. Write and Remove both take the file's
 * place from PathOf, so they agree on it for the same image path.
 */
#include "task/difference_cache.h"

#include <utility>

#include "task/cache_key.h"
#include "util/atomic_write.h"
#include "util/path.h"

namespace core::task {

// Members are initialised in declaration order, so cache_ must stay declared before root_, which
// reads it; the parameter has been moved from by then.
DifferenceCache::DifferenceCache(CacheAccess cache, util::TempRecords records)
    : cache_(std::move(cache)),
      root_(util::JoinPath(cache_.cacheDir(), kDifferenceFolder)),
      records_(std::move(records)) {}

std::string DifferenceCache::PathOf(const std::string& path) const {
  return CacheFilePath(cache_.cacheDir(), kDifferenceFolder, path);
}

util::Result<std::string> DifferenceCache::Write(const std::string& path,
                                                 std::span<const uint8_t> png) const {
  const std::string target = PathOf(path);
  if (util::Error err =
          cache_.WriteInKeyFolder(kDifferenceFolder, util::CleanPath(util::PathDir(target)), [&] {
            return util::WriteFileAtomic(target, png, records_, kCacheFileMode,
                                         util::ModeRule::kExact);
          })) {
    return {{}, err};
  }
  return {target, {}};
}

util::Error DifferenceCache::Remove(const std::string& path) const {
  // Passing root_ keeps the difference folder itself when its last map goes.
  return RemoveCacheFile(PathOf(path), root_);
}

}  // namespace core::task
