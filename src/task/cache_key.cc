#include "task/cache_key.h"

#include <filesystem>
#include <system_error>

#include "util/path.h"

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

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '-') {
      v = 62;
    } else if (c == '_') {
      v = 63;
    } else {
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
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

std::optional<std::string> PathOfCacheKey(std::string_view key) {
  std::string joined;
  for (char c : key) {
    if (c != '/') joined += c;
  }
  return Base64UrlDecode(joined);
}

util::Error RemoveCacheFile(const std::string& file, const std::string& root) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec) return util::Error::New("remove " + file + ": " + ec.message());
  RemoveEmptyKeyFolders(file, root);
  return {};
}

void RemoveEmptyKeyFolders(const std::string& file, const std::string& root) {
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
