/*
 * Turns the embedded array into a map from path to WebAsset on first use and looks files up in it
 * by exact path. The entries only point into the embedded data, so building the map copies no file
 * content.
 */
#include "host/web_assets.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "host/web_assets_data.h"
#include "util/path.h"

namespace core::host {
namespace {

using Table = std::map<std::string_view, WebAsset, std::less<>>;

const Table& Assets() {
  // The language runs this initialiser once, even when several threads arrive together. The map is
  // not freed, so pointers from FindWebAsset stay valid.
  static const Table* const table = [] {
    auto* t = new Table();  // read-only after this, and lives for the process
    for (size_t i = 0; i < internal::kWebAssetCount; ++i) {
      const internal::WebAssetData& d = internal::kWebAssets[i];
      (*t)[d.path] = {d.path, WebContentType(d.path), {d.gzip, d.gzipSize}, d.size, d.etag};
    }
    return t;
  }();
  return *table;
}

}  // namespace

const WebAsset* FindWebAsset(std::string_view path) {
  auto it = Assets().find(path);
  return it == Assets().end() ? nullptr : &it->second;
}

std::string_view WebContentType(std::string_view name) {
  // Keys are lower case and include the dot, so the extension is lowered before the lookup: ".CSS"
  // finds ".css".
  static const std::map<std::string, std::string_view, std::less<>> kTypes = {
      {".css", "text/css; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".woff2", "font/woff2"},
  };
  if (std::string_view dotted = util::PathExtension(name); !dotted.empty()) {
    std::string ext(dotted);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = kTypes.find(ext);
    if (it != kTypes.end()) return it->second;
  }
  return "application/octet-stream";
}

}  // namespace core::host
