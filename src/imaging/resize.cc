/*
 * Resamples images with stb_image_resize, whose implementation is compiled in here as static
 * functions. Both resampling entry points meet in one worker, which checks the sizes, expands a
 * palette to real colours and hands the source area to the filter. A wrapper around the worker
 * turns a failed allocation into an error value. The PNG route puts a decode before this and an
 * optional encode and write after it.
 */
#include "imaging/resize.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "imaging/image_reduce.h"
#include "imaging/png_encode.h"
#include "util/file.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "stb_image_resize.h"
#pragma GCC diagnostic pop

namespace core::imaging {
namespace {

// A paletted image as RGB when every entry is opaque, else as RGBA.
Image Expand(const Image& image) {
  const bool opaque = PaletteIsOpaque(image.palette);
  Image out;
  out.x = image.x;
  out.y = image.y;
  out.width = image.width;
  out.height = image.height;
  out.format = opaque ? PixelFormat::kRgb8 : PixelFormat::kRgba8;
  // One index byte grows to 3 or 4 channel bytes: 100 pixels take 300 or 400.
  out.pixels.resize(image.pixels.size() * ChannelsOf(out.format));
  ExpandPaletteRow(image.pixels.data(), image.pixels.size(), image.palette, opaque,
                   out.pixels.data());
  return out;
}

// The area is measured in source pixels, while width and height size the result. Allocations in
// here may throw std::bad_alloc, which ResampleArea catches.
util::Result<Image> ResampleOrFail(const Image& image, double areaWidth, double areaHeight,
                                   int width, int height) {
  if (width <= 0 || height <= 0) {
    return {{},
            util::Error::New(fmt::format("resample: size {}x{} is not positive", width, height))};
  }
  if (util::Error err = internal::CheckPixelLimit("resample", width, height)) return {{}, err};
  // stb gets a raw pointer without a buffer length, so the pixel count has to match the dimensions
  // before the call.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != image.RowBytes() * image.height) {
    return {{}, util::Error::New("resample: empty or inconsistent image")};
  }
  // Declared at this level because source may point to it until the resize is done.
  Image expanded;
  const Image* source = &image;
  // Indices are labels, not intensities: blending entries 2 and 4 would give 3, a colour that may
  // resemble neither. They are looked up before filtering for that reason.
  if (image.format == PixelFormat::kPaletted8) {
    expanded = Expand(image);
    source = &expanded;
  }
  Image out;
  out.width = width;
  out.height = height;
  out.format = source->format;
  out.pixels.resize(out.RowBytes() * height);
  const int channels = ChannelsOf(out.format);
  const int alpha = out.format == PixelFormat::kRgba8 ? 3 : STBIR_ALPHA_CHANNEL_NONE;
  // Values are filtered as stored, without a gamma round trip: the same as the scaling
  // library does, and the cheaper way for thumbnail-sized results.
  const float s1 = static_cast<float>(std::clamp(areaWidth / source->width, 0.0, 1.0));
  const float t1 = static_cast<float>(std::clamp(areaHeight / source->height, 0.0, 1.0));
  // A stride of 0 tells stb that rows are packed without padding, and flags of 0 that colour is
  // not premultiplied, so stb does the alpha weighting itself.
  if (!stbir_resize_region(source->pixels.data(), source->width, source->height, 0,
                           out.pixels.data(), width, height, 0, STBIR_TYPE_UINT8, channels, alpha,
                           0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_MITCHELL,
                           STBIR_FILTER_MITCHELL, STBIR_COLORSPACE_LINEAR, nullptr, 0, 0, s1, t1)) {
    return {{}, util::Error::New("resample: out of memory")};
  }
  return {std::move(out), {}};
}

}  // namespace

util::Result<Image> Resample(const Image& image, int width, int height) {
  // The full dimensions make both fractions 1.0, so the whole image is sampled.
  return ResampleArea(image, image.width, image.height, width, height);
}

util::Result<Image> ResampleArea(const Image& image, double areaWidth, double areaHeight, int width,
                                 int height) {
  try {
    return ResampleOrFail(image, areaWidth, areaHeight, width, height);
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("resample: out of memory")};
  }
}

util::Result<Image> ResizePNG(const std::string& input, const std::string& output, int w, int h) {
  // The request is checked before the decode takes any memory.
  if (w <= 0 || h <= 0) {
    return {{}, util::Error::New(fmt::format("resample: size {}x{} is not positive", w, h))};
  }
  if (util::Error err = internal::CheckPixelLimit("resample", w, h)) return {{}, err};
  auto decoded = openImage(input);
  if (decoded.err) return {{}, decoded.err};
  auto resized = Resample(decoded.value, w, h);
  // A failed resample and a request without an output path both end here, before any encoding.
  if (resized.err || output.empty()) return resized;
  auto bytes = PNGImageToBytes(resized.value);
  if (bytes.err) return {std::move(resized.value), bytes.err};
  util::Error err = util::WriteWholeFile(output, bytes.value);
  return {std::move(resized.value), err};
}

}  // namespace core::imaging
