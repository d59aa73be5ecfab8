// Where an image's files lie in the cache folder. The key of an image is its path in Base64
// with the URL- and file-name-safe alphabet and "=" padding. A file name holds at most 255
// bytes, so a longer key is cut into folder levels of at most 255 bytes each: every path,
// however long, still gets its own cache file. Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace core::task {

inline constexpr size_t kMaxCacheNameBytes = 255;
inline constexpr std::string_view kBackupFolder = "backup";
inline constexpr std::string_view kThumbnailFolder = "thumbnail";

// The URL-safe Base64 text of the bytes of `data`, with "=" padding.
std::string Base64UrlEncode(std::string_view data);

// The key of `path` as a relative path: one element when the key fits in a file name,
// otherwise levels of kMaxCacheNameBytes bytes joined with "/", the last one shorter or equal.
std::string CacheKey(std::string_view path);

// `cacheDir` joined with `folder` (kBackupFolder or kThumbnailFolder) and the key of `path`,
// lexically cleaned.
std::string CacheFilePath(std::string_view cacheDir, std::string_view folder,
                          std::string_view path);

}  // namespace core::task
