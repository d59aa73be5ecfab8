/*
 * Turns an image's header into one extent and judges that extent against the runner's limits.
 * CheckPixelLimit drives the path: ReadImageExtent fills the extent, CheckExtent accepts or
 * refuses it, and only an accepted one sizes the runner.
 */
#include "engine/pixel_limit.h"

#include <algorithm>

#include "engine/error_kinds.h"
#include "format/gif_frames.h"
#include "imaging/image_decode.h"

namespace core::engine {

util::Result<ImageExtent> ReadImageExtent(format::ImageFormat format, const std::string& path) {
  ImageExtent e;
  if (format == format::ImageFormat::kGif) {
    auto gif = format::ReadGifGeometryFile(path);
    if (gif.err) return {e, gif.err};
    e.width = gif.value.screenWidth;
    e.height = gif.value.screenHeight;
    e.maxFrameWidth = gif.value.maxFrameWidth;
    e.maxFrameHeight = gif.value.maxFrameHeight;
    e.maxFramePixels = gif.value.maxFramePixels;
    e.totalPixels = gif.value.totalFramePixels;
    return {e, {}};
  }
  // An animated PNG never reaches a tool (engine/single_frame.h): its canvas is its extent.
  auto config = imaging::readDecodeConfig(path);
  if (config.err) return {e, config.err};
  // A still image counts as one frame filling its canvas, so CheckExtent needs no separate case
  // for it.
  e.width = e.maxFrameWidth = config.value.width;
  e.height = e.maxFrameHeight = config.value.height;
  e.maxFramePixels = e.totalPixels = e.width * e.height;
  return {e, {}};
}

util::Error CheckExtent(const ImageExtent& extent, const imaging::ToolLimits& limits, bool toWebp) {
  const int64_t side =
      std::max({extent.width, extent.height, extent.maxFrameWidth, extent.maxFrameHeight});
  // The total matters when each frame alone would pass: two 12000x12000 frames make 288,000,000
  // pixels.
  const int64_t pixels =
      std::max({extent.width * extent.height, extent.maxFramePixels, extent.totalPixels});
  // Both comparisons are strict: 300x200 passes with maxPixels at 60000 and is refused at 59999.
  if (side > limits.maxSide || pixels > limits.maxPixels) return errorImageTooLarge;
  if (toWebp && std::max(extent.width, extent.height) > kWebpMaxSide) return errorImageTooLarge;
  return {};
}

util::Error CheckPixelLimit(const imaging::ToolRunner& tools, format::ImageFormat format,
                            TargetFormat toFormat, const CompressOptions* options,
                            const std::string& path) {
  auto extent = ReadImageExtent(format, path);
  // Returning here also skips SizeFor, as there is no extent to size by.
  if (extent.err) return {};
  // With a target size the search keeps the source format, whatever was asked.
  const bool targetSize = options != nullptr && options->targetSize > 0;
  const bool toWebp = !targetSize && (toFormat == TargetFormat::kWebpLossy ||
                                      toFormat == TargetFormat::kWebpLossless);
  if (util::Error err = CheckExtent(extent.value, tools.limits(), toWebp)) return err;
  // The larger count wins: ten 100x100 frames on a 1000x1000 canvas size the runner for 1,000,000
  // pixels, not 100,000.
  tools.SizeFor(std::max(extent.value.width * extent.value.height, extent.value.totalPixels));
  return {};
}

}  // namespace core::engine
