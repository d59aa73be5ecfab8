// Where an image's files lie in the cache folder. The key of an image is its path in Base64
// with the URL- and file-name-safe alphabet and "=" padding. A file name holds at most 255
// bytes, so a longer key is cut into folder levels of at most 255 bytes each: every path,
// however long, still gets its own cache file. Pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace core::task {

inline constexpr size_t kMaxCacheNameBytes = 255;
inline constexpr std::string_view kBackupFolder = "backup";
inline constexpr std::string_view kThumbnailFolder = "thumbnail";
// What a replacing compression wrote (task/backup_record.h), beside each backup.
inline constexpr std::string_view kRecordFolder = "record";
// The lock files that keep two processes from working on one image at once.
inline constexpr std::string_view kLockFolder = "lock";
// The difference map of a compressed image against its original, kept until it changes.
inline constexpr std::string_view kDifferenceFolder = "difference";

// The key of `path` as a relative path: one element when the key fits in a file name,
// otherwise levels of kMaxCacheNameBytes bytes joined with "/", the last one shorter or equal.
std::string CacheKey(std::string_view path);

// `cacheDir` joined with `folder` (one of the folders above) and the key of `path`,
// lexically cleaned.
std::string CacheFilePath(std::string_view cacheDir, std::string_view folder,
                          std::string_view path);

// The image path whose key is `key` (levels joined with "/" as CacheKey cuts them); nullopt
// when `key` is no key.
std::optional<std::string> PathOfCacheKey(std::string_view key);

// Deletes the cache file `file`, then the key folders above it that became empty (a long key
// is cut into folder levels), up to but not including `root` (the cache folder joined with one
// of the folders above). A file that is already gone is no error.
util::Error RemoveCacheFile(const std::string& file, const std::string& root);

// The part of RemoveCacheFile after the file is gone: deletes the key folders above `file`
// that are empty, up to but not including `root`.
void RemoveEmptyKeyFolders(const std::string& file, const std::string& root);

}  // namespace core::task
