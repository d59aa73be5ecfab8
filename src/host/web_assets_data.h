// The web page's files as the build embedded them (see embed_folder.cmake). Only
// web_assets.cc reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core::host::internal {

struct WebAssetData {
  const char* path;  // "/index.html", "/app/main-1a2b3c4d5e.js"
  const unsigned char* gzip;
  size_t gzipSize;
  int64_t size;      // bytes of the file itself
  const char* etag;  // quoted
};

extern const WebAssetData kWebAssets[];
extern const size_t kWebAssetCount;

}  // namespace core::host::internal
