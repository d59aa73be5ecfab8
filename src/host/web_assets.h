// The web page's files, built by the page's bundler and embedded gzip-compressed at build
// time (embed_folder.cmake): "/index.html" and the scripts, styles and icons under "/app/",
// whose names carry a hash of their content. A build without the page holds none. The table
// is read-only; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace core::host {

struct WebAsset {
  std::string_view path;  // "/index.html", "/app/main-1a2b3c4d5e.js"
  std::string_view contentType;
  std::span<const unsigned char> gzip;
  int64_t size = 0;       // bytes of the file itself
  std::string_view etag;  // quoted, from the content's hash
};

// The embedded file at `path` (exactly as listed, no cleaning), or null.
const WebAsset* FindWebAsset(std::string_view path);

// The content type of a bundle file by its extension (compared without case); text types
// carry "charset=utf-8"; "application/octet-stream" for an unknown one.
std::string_view WebContentType(std::string_view name);

}  // namespace core::host
