// The geometry of a GIF read from its blocks alone, without decoding a pixel: the logical
// screen and every frame's size, for limits decided before any tool or decoder gets the file.
// The frames' image data is skipped sub-block by sub-block. No state; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "format/jpg_chunks.h"
#include "util/error.h"

namespace core::format {

struct GifGeometry {
  int screenWidth = 0;  // the logical screen
  int screenHeight = 0;
  int64_t frames = 0;
  int maxFrameWidth = 0;  // the widest and the tallest frame (not necessarily one frame)
  int maxFrameHeight = 0;
  int64_t maxFramePixels = 0;  // the largest frame's width x height
  // The pixels of all frames together, saturating at INT64_MAX.
  int64_t totalFramePixels = 0;
};

// Reads the GIF from the current position of `r` (its first byte). A file that ends before
// its trailer gives the frames read so far; errors: no GIF signature, a block of an unknown
// kind, a read error.
util::Result<GifGeometry> ReadGifGeometry(ReadSeeker& r);

// The same for the file at `path`.
util::Result<GifGeometry> ReadGifGeometryFile(const std::string& path);

}  // namespace core::format
