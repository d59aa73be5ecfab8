/*
 * Converts between decoded 8-bit images and the stored form, and hands out stored rows as floats.
 * FromImage8 widens each pixel layout to four samples, so the other two functions need to tell
 * apart only the sample depths, by `bits`.
 */
#include "quality/stored_image.h"

#include <utility>

namespace core::quality {

StoredImage FromImage8(const imaging::Image& image, ColourSpace colour) {
  using imaging::PixelFormat;
  // `bits` keeps its default of 8, which is what sends later readers to `narrow`.
  StoredImage out;
  out.width = image.width;
  out.height = image.height;
  out.colour = std::move(colour);
  // Follows the format only: a palette made of greys still counts as colour.
  out.grey = image.format == PixelFormat::kGray8;
  out.narrow.resize(out.PixelCount() * 4);
  bool translucent = false;
  const size_t n = out.PixelCount();
  for (size_t i = 0; i < n; ++i) {
    uint8_t* o = &out.narrow[i * 4];
    const uint8_t* p = &image.pixels[i * imaging::ChannelsOf(image.format)];
    switch (image.format) {
      case PixelFormat::kGray8:
        o[0] = o[1] = o[2] = p[0];
        o[3] = 255;
        break;
      case PixelFormat::kRgb8:
        o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255;
        break;
      case PixelFormat::kRgba8:
        o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = p[3];
        break;
      case PixelFormat::kPaletted8: {
        // The index is used as it comes, so the palette must cover each value the pixels hold.
        const imaging::PaletteEntry& e = image.palette[p[0]];
        o[0] = e.r, o[1] = e.g, o[2] = e.b, o[3] = e.a;
        break;
      }
    }
    translucent = translucent || o[3] != 255;
  }
  // A paletted or RGBA image whose every pixel is opaque shows as one without alpha.
  out.alpha = translucent;
  return out;
}

imaging::Image ToImage8(const StoredImage& image) {
  imaging::Image out;
  out.width = image.width;
  out.height = image.height;
  out.format = imaging::PixelFormat::kRgba8;
  if (image.bits == 8) {
    out.pixels = image.narrow;
    return out;
  }
  out.pixels.resize(image.wide.size());
  for (size_t i = 0; i < image.wide.size(); ++i) {
    // Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0, 129 gives 65662 /
    // 65535 = 1. The largest sum, 16744192, fits 32 bits.
    out.pixels[i] = static_cast<uint8_t>((image.wide[i] * 255u + 32767u) / 65535u);
  }
  return out;
}

void StoredRow(const StoredImage& image, int y, float* rgba) {
  const size_t start = static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4;
  const size_t count = static_cast<size_t>(image.width) * 4;
  if (image.bits == 8) {
    const uint8_t* in = image.narrow.data() + start;
    for (size_t i = 0; i < count; ++i) rgba[i] = static_cast<float>(in[i]) * (1.0f / 255.0f);
  } else {
    const uint16_t* in = image.wide.data() + start;
    for (size_t i = 0; i < count; ++i) rgba[i] = static_cast<float>(in[i]) * (1.0f / 65535.0f);
  }
}

}  // namespace core::quality
