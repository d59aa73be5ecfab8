/*
 * Maps image paths to cache file locations and back, and clears up the folders long keys create.
 * CacheFilePath builds on CacheKey, and PathOfCacheKey reverses the key. RemoveCacheFile deletes
 * the file before it calls RemoveEmptyKeyFolders, since a folder can go only once nothing is left
 * in it.
 */
#include "task/cache_key.h"

#include <filesystem>
#include <system_error>

#include "util/base64.h"
#include "util/path.h"

namespace core::task {

std::string CacheKey(std::string_view path) {
  std::string encoded = util::EncodeBase64(path, util::Base64Alphabet::kUrlSafe);
  if (encoded.size() <= kMaxCacheNameBytes) return encoded;
  // The alphabet holds no "/", ".", or NUL, so every cut piece is a plain, valid file name.
  std::string key;
  // A 450-byte path encodes to 600 bytes and is cut into levels of 255, 255 and 90.
  for (size_t i = 0; i < encoded.size(); i += kMaxCacheNameBytes) {
    if (i > 0) key += '/';
    key.append(encoded, i, kMaxCacheNameBytes);
  }
  return key;
}

std::string CacheFilePath(std::string_view cacheDir, std::string_view folder,
                          std::string_view path) {
  return util::JoinPath(util::JoinPath(cacheDir, folder), CacheKey(path));
}

std::optional<std::string> PathOfCacheKey(std::string_view key) {
  std::string joined;
  for (char c : key) {
    if (c != '/') joined += c;
  }
  return util::DecodeBase64(joined, util::Base64Alphabet::kUrlSafe);
}

util::Error RemoveCacheFile(const std::string& file, const std::string& root) {
  std::error_code ec;
  // A missing file leaves ec clear, so its empty folders are still cleared up.
  std::filesystem::remove(file, ec);
  if (ec) return util::Error::New("remove " + file + ": " + ec.message());
  RemoveEmptyKeyFolders(file, root);
  return {};
}

void RemoveEmptyKeyFolders(const std::string& file, const std::string& root) {
  // Both sides are cleaned because the loop compares them as text.
  const std::string cleanRoot = util::CleanPath(root);
  auto parent = [](const std::string& p) { return util::CleanPath(util::PathDir(p)); };
  std::string dir = parent(util::CleanPath(file));
  while (dir != cleanRoot && dir.size() > cleanRoot.size() && dir.starts_with(cleanRoot)) {
    std::error_code ec;
    if (!std::filesystem::remove(dir, ec)) break;  // not empty (another image's key) or gone
    dir = parent(dir);
  }
}

}  // namespace core::task
