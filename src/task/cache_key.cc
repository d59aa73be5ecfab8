#include "task/cache_key.h"

#include "util/clean_path.h"

namespace core::task {

std::string Base64UrlEncode(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(data[i]) << 16) | (static_cast<uint8_t>(data[i + 1]) << 8) |
                 static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string CacheKey(std::string_view path) {
  std::string encoded = Base64UrlEncode(path);
  if (encoded.size() <= kMaxCacheNameBytes) return encoded;
  // The alphabet holds no "/", ".", or NUL, so every cut piece is a plain, valid file name.
  std::string key;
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

}  // namespace core::task
