/*
 * Renders an image's preview to PNG bytes in memory, then writes them to a cache file placed by
 * the image's key; removal takes that file's path.
 */
#include "task/thumbnail_cache.h"

#include <utility>

#include "imaging/thumbnail.h"
#include "task/cache_key.h"
#include "util/atomic_write.h"
#include "util/path.h"

namespace core::task {

// `root_` is built from `cache_`, as the parameter is already moved from, so `cache_` must stay
// declared first.
ThumbnailCache::ThumbnailCache(CacheAccess cache, util::TempRecords records)
    : cache_(std::move(cache)),
      root_(util::JoinPath(cache_.cacheDir(), kThumbnailFolder)),
      records_(std::move(records)) {}

util::Result<std::string> ThumbnailCache::Make(const std::string& path,
                                               const std::string& original) const {
  auto [thumb, err] = imaging::MakeThumbnail(original);
  if (err) return {{}, err};
  // Encoding ends before the write begins, so a failure up to here leaves an earlier thumbnail in
  // place.
  const auto png = imaging::PNGImageToBytes(thumb);
  if (png.err) return {{}, png.err};
  // Keyed by `path`, not `original`, so the target doesn't depend on where the content lies now.
  const std::string target = CacheFilePath(cache_.cacheDir(), kThumbnailFolder, path);
  if (util::Error werr =
          cache_.WriteInKeyFolder(kThumbnailFolder, util::CleanPath(util::PathDir(target)), [&] {
            return util::WriteFileAtomic(target, png.value, records_, kCacheFileMode,
                                         util::ModeRule::kExact);
          })) {
    return {{}, werr};
  }
  return {target, {}};
}

util::Error ThumbnailCache::Remove(const std::string& thumbnail) const {
  return RemoveCacheFile(thumbnail, root_);
}

}  // namespace core::task
