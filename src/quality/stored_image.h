// An image as its file stores it, before any colour conversion: samples of 8 or 16 bits, its
// alpha, and the description of what its values mean. The metric blends over a background and
// converts to linear light from here, so that 16-bit sources keep their depth. Plain data;
// any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_decode.h"

namespace core::quality {

// What stored values mean: sRGB (also for files that say nothing), an ICC profile, or a PNG
// file gamma with optional chromaticities.
struct ColourSpace {
  enum class Kind { kSrgb, kIcc, kGamma };
  Kind kind = Kind::kSrgb;
  std::vector<uint8_t> icc;  // kIcc
  double gamma = 0;          // kGamma: the file gamma g, linear = stored^(1/g)
  bool chromaticities = false;
  // kGamma with chromaticities: white, red, green, blue as CIE x, y pairs.
  double white[2] = {0, 0}, red[2] = {0, 0}, green[2] = {0, 0}, blue[2] = {0, 0};
};

struct StoredImage {
  int width = 0;
  int height = 0;
  bool grey = false;   // one colour channel, stored in all three of `samples`
  bool alpha = false;  // alpha carries information (not opaque by construction)
  int bits = 8;        // 8: `narrow` holds the samples; 16: `wide`
  // R, G, B, A per pixel, rows top to bottom, alpha not premultiplied.
  std::vector<uint8_t> narrow;
  std::vector<uint16_t> wide;
  ColourSpace colour;
  bool firstFrameOnly = false;  // an animation, of which only the first frame is here

  size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

// A decoded 8-bit image (grey, RGB, RGBA or paletted) as stored samples of `colour`.
StoredImage FromImage8(const imaging::Image& image, ColourSpace colour);

// The samples as an 8-bit RGBA image (16-bit samples rounded to 8 bits), for the resampler.
imaging::Image ToImage8(const StoredImage& image);

// Row `y` as R, G, B, A floats in 0..1 (stored value over its maximum), 4 per pixel.
void StoredRow(const StoredImage& image, int y, float* rgba);

}  // namespace core::quality
