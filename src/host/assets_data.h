// The embedded files' bytes, generated at build time from src/host/assets/ (see
// CMakeLists.txt). Only assets.cc reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core::host::internal {

extern const unsigned char kNoThumbnailGz[];  // the picture, gzip-compressed
extern const size_t kNoThumbnailGzSize;
extern const int64_t kNoThumbnailSize;  // bytes of the picture itself
extern const int64_t kNoThumbnailModtime;

}  // namespace core::host::internal
