#include "quality/metric_decode.h"

#include <algorithm>
#include <utility>

#include "format/apng.h"
#include "format/detect_format.h"
#include "format/icc_profile.h"
#include "format/jpeg_orientation.h"
#include "format/jpg_chunks.h"
#include "imaging/color_convert.h"
#include "imaging/image_decode.h"
#include "imaging/orientation.h"
#include "quality/gif_frames.h"
#include "quality/metric_png.h"
#include "quality/metric_webp.h"
#include "quality/quality_errors.h"
#include "util/file.h"

namespace core::quality {
namespace {

using Kind = format::ImageFormat;

// The stored size from the header, before any pixel is decoded.
util::Result<internal::HeaderSize> SizeOf(Kind kind, std::span<const uint8_t> bytes) {
  if (kind == Kind::kPng) return internal::PngSize(bytes);
  if (kind == Kind::kWebp) return internal::WebpSize(bytes);
  auto config = imaging::DecodeConfigOf(bytes);
  if (config.err) return {{}, config.err};
  return {{config.value.width, config.value.height}, {}};
}

// The profile and orientation of a JPEG from its segments; a damaged profile is ignored (the
// pixels are then read as sRGB), as is a damaged segment list.
void JpegFacts(std::span<const uint8_t> bytes, std::vector<uint8_t>* icc, int* orientation) {
  auto chunks = format::ParseJPGChunks(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  if (chunks.err) return;
  *orientation = format::JpegOrientation(chunks.value);
  auto profile = format::JpegIccProfile(chunks.value);
  if (!profile.err) *icc = std::move(profile.value);
}

util::Result<StoredImage> DecodeJpeg(std::span<const uint8_t> bytes, const std::string& path) {
  auto config = imaging::DecodeConfigOf(bytes);
  if (config.err) return {{}, config.err};
  std::vector<uint8_t> icc;
  int orientation = 1;
  JpegFacts(bytes, &icc, &orientation);
  imaging::Image pixels;
  ColourSpace colour;
  if (config.value.ink) {
    // Ink is shown as the product renders it: in sRGB, through its profile when it has one.
    auto ink = imaging::openCmykImage(path);
    if (ink.err) return {{}, ink.err};
    auto rgb = imaging::CmykToSrgb(ink.value);
    if (rgb.err) return {{}, rgb.err};
    pixels = std::move(rgb.value);
  } else {
    auto decoded = imaging::DecodeImage(bytes);
    if (decoded.err) return {{}, decoded.err};
    pixels = std::move(decoded.value);
    if (!icc.empty()) colour = {.kind = ColourSpace::Kind::kIcc, .icc = std::move(icc)};
  }
  if (orientation != 1) pixels = imaging::Orient(pixels, orientation);
  return {FromImage8(pixels, std::move(colour)), {}};
}

// The first frame on the logical screen, transparent where the frame does not reach.
util::Result<StoredImage> DecodeGif(std::span<const uint8_t> bytes) {
  auto decoded = imaging::DecodeImage(bytes);
  if (decoded.err) return {{}, decoded.err};
  const imaging::Image& frame = decoded.value;
  auto config = imaging::DecodeConfigOf(bytes);
  if (config.err) return {{}, config.err};
  imaging::Image canvas;
  canvas.width = config.value.width;
  canvas.height = config.value.height;
  canvas.format = imaging::PixelFormat::kPaletted8;
  canvas.palette = frame.palette;
  // One more entry, fully transparent, for the screen outside the frame.
  const bool covers =
      frame.x == 0 && frame.y == 0 && frame.width == canvas.width && frame.height == canvas.height;
  if (covers) {
    canvas.pixels = frame.pixels;
  } else {
    const auto outside =
        static_cast<uint8_t>(canvas.palette.size() < 256 ? canvas.palette.size() : 0);
    if (canvas.palette.size() < 256) canvas.palette.push_back({0, 0, 0, 0});
    canvas.pixels.assign(static_cast<size_t>(canvas.width) * canvas.height, outside);
    for (int y = 0; y < frame.height; ++y) {
      std::copy_n(
          frame.pixels.begin() + static_cast<ptrdiff_t>(y) * frame.width, frame.width,
          canvas.pixels.begin() + static_cast<ptrdiff_t>(y + frame.y) * canvas.width + frame.x);
    }
  }
  StoredImage image = FromImage8(canvas, {});
  image.firstFrameOnly = internal::GifHasMoreFrames(bytes);
  return {std::move(image), {}};
}

Kind KindOf(std::span<const uint8_t> bytes) {
  if (internal::IsWebp(bytes)) return Kind::kWebp;
  return format::DetectDecodableFormat(bytes.first(std::min<size_t>(bytes.size(), 8)));
}

}  // namespace

util::Result<StoredImage> DecodeForMetric(const std::string& path, int64_t maxPixels) {
  auto file = util::ReadWholeFile(path);
  if (file.err) return {{}, file.err};
  const std::span<const uint8_t> bytes = file.value;
  const Kind kind = KindOf(bytes);
  if (kind == Kind::kUnknown) return {{}, imaging::ErrUnknownFormat};
  auto size = SizeOf(kind, bytes);
  if (size.err) return {{}, size.err};
  if (int64_t{size.value.width} * size.value.height > maxPixels) return {{}, ErrTooLarge};
  switch (kind) {
    case Kind::kJpg:
      return DecodeJpeg(bytes, path);
    case Kind::kGif:
      return DecodeGif(bytes);
    case Kind::kWebp:
      return internal::DecodeWebpSamples(bytes);
    default:
      break;
  }
  auto png = internal::DecodePngSamples(bytes);
  if (png.err) return png;
  // Only a PNG's default image is decoded; an animation says so.
  format::MemoryReadSeeker reader(bytes.subspan(8));
  auto animated = format::IsAnimatedPng(reader);
  png.value.firstFrameOnly = !animated.err && animated.value;
  return png;
}

}  // namespace core::quality
