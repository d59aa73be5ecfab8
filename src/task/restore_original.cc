#include "task/restore_original.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/error_kinds.h"
#include "task/backup_record.h"
#include "task/cache_key.h"
#include "task/image_lock.h"
#include "util/file_copy.h"
#include "util/log.h"
#include "util/path.h"

namespace core::task {

namespace fs = std::filesystem;

const util::Error errorChangedSinceCompressed = util::Error::New("changed since it was compressed");

namespace {

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

bool Below(const std::string& path, const std::string& root) {
  if (root == "/") return path.starts_with("/");
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace

util::Error PutBackOriginal(std::string_view cacheDir, const util::TempRecords& records,
                            const std::string& path, bool* kept) {
  *kept = false;
  const std::string backup = CacheFilePath(cacheDir, kBackupFolder, path);
  if (!Exists(backup)) return engine::errorNoBackup;
  const std::optional<BackupRecord> record = ReadBackupRecord(cacheDir, path);
  const bool outputOurs = record && IsOwnOutput(*record, record->output);
  // Without a record (a backup of an older run) or with one still pending, whatever stands at
  // the path is the original or our output.
  const bool pathOurs =
      !record || record->pending || (outputOurs && SameFile(record->output, path));
  if (!pathOurs && Exists(path)) {
    *kept = true;
    return errorChangedSinceCompressed;
  }
  if (util::Error err = util::CopyFile(backup, path, records)) {
    *kept = true;
    return err;
  }
  if (record && outputOurs && !SameFile(record->output, path)) {
    std::error_code ec;
    fs::remove(record->output, ec);
  }
  // Dropped: a record is read only beside its backup, and the next backup writes a new one.
  RemoveBackupRecord(cacheDir, path).IgnoreError();
  if (util::Error err = RemoveCacheFile(backup, util::JoinPath(cacheDir, kBackupFolder))) {
    util::LogError("[task] drop backup of {}: {}", path, err.Text());  // the original is back
  }
  return {};
}

util::Error RestoreOriginal(std::string_view cacheDir, const util::TempRecords& records,
                            const std::string& path) {
  auto [lock, err] = LockImage(cacheDir, path);
  if (err) return err;
  bool kept = false;
  return PutBackOriginal(cacheDir, records, path, &kept);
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
      found.push_back(*path);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace core::task
