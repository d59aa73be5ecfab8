// The pixel limit of a compression, decided from the image's header before any tool runs or
// any pixel is decoded: a file that would drive a tool, or the server's own decoding, to
// gigabytes is refused with errorImageTooLarge. The limit (imaging::ToolLimits) covers the
// canvas (a GIF's logical screen), every frame, and the frames of an animation together,
// in pixels and on a side. No state; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/compress_options.h"
#include "format/detect_format.h"
#include "imaging/execute.h"
#include "imaging/tool_limits.h"
#include "util/error.h"

namespace core::engine {

// WebP's largest width and height.
inline constexpr int64_t kWebpMaxSide = 16383;

// What the header of the file at `path` (content `format`) declares, in pixels.
struct ImageExtent {
  int64_t width = 0;  // the canvas
  int64_t height = 0;
  int64_t maxFrameWidth = 0;  // the widest and tallest frame; the canvas for a still image
  int64_t maxFrameHeight = 0;
  int64_t maxFramePixels = 0;
  int64_t totalPixels = 0;  // all frames together (saturating); the canvas for a still image
};

// Reads the extent of a JPEG, PNG or GIF from its header. Errors: the header's.
util::Result<ImageExtent> ReadImageExtent(format::ImageFormat format, const std::string& path);

// errorImageTooLarge when `extent` is over `limits`, or when the output is a WebP (`toWebp`)
// and a side of the canvas is over kWebpMaxSide; none otherwise.
util::Error CheckExtent(const ImageExtent& extent, const imaging::ToolLimits& limits, bool toWebp);

// The check of a compression of the file at `path` by `tools` (whose limits apply) into
// `toFormat` with `options` (may be null; a target size keeps the source format). On success
// `tools` is sized for the image, so each tool's wall clock grows with it. A header that does
// not read is left to the tools to report: none is returned.
util::Error CheckPixelLimit(const imaging::ToolRunner& tools, format::ImageFormat format,
                            TargetFormat toFormat, const CompressOptions* options,
                            const std::string& path);

}  // namespace core::engine
