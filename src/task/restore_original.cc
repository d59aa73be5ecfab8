/*
 * Puts an original back from the cache folder, and lists the images that have a backup there.
 * Neither needs a table of images in memory: the restore starts from the path and holds the
 * image's lock until it returns, and the listing turns the names of the backup files back into
 * image paths.
 */
#include "task/restore_original.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "task/backup_store.h"
#include "task/cache_key.h"
#include "task/image_lock.h"
#include "util/path.h"

namespace core::task {

namespace fs = std::filesystem;

namespace {

bool Below(const std::string& path, const std::string& root) {
  // The test below would look for a "/" after the root, and "/pics" has a "p" there.
  if (root == "/") return path.starts_with("/");
  // The separator keeps siblings out: "/pics2/a.png" is not below "/pics".
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace

util::Error RestoreOriginal(const CacheAccess& cache, const util::TempRecords& records,
                            const std::string& path) {
  auto [lock, err] = LockImage(cache, path);
  if (err) return err;
  return BackupStore(cache, records).PutBackOriginal(path);
}

std::vector<std::string> BackedUpImagesUnder(std::string_view cacheDir,
                                             const std::vector<std::string>& roots) {
  const std::string root = util::JoinPath(cacheDir, kBackupFolder);
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    std::string key = it->path().lexically_relative(root).generic_string();
    // Temporary files of a replacement in progress have a "." in their names, which no key has.
    std::optional<std::string> path = PathOfCacheKey(key);
    if (!path) continue;
    const std::string clean = util::CleanPath(*path);
    if (std::any_of(roots.begin(), roots.end(),
                    [&](const std::string& r) { return Below(clean, r); })) {
      // The cleaned form serves only the comparison; the path is returned as the key gives it.
      found.push_back(*path);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace core::task
