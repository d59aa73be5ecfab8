/*
 * Shrinks an image by an integer factor in one pass over its rows. BoxReduce checks its arguments
 * and then calls Reduce, which works band by band: AddRow adds each input row into one row of
 * 32-bit sums, and WriteMeans divides those sums into one output row. A paletted row first passes
 * through ExpandPaletteRow into a one-row buffer. Only the sums carry over between rows, so the
 * working memory beside the output does not grow with the height.
 */
#include "imaging/image_reduce.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>

namespace core::imaging {
namespace {

// Adds one row of `width` pixels into the per-box sums: plain channel sums, or for RGBA the
// colour weighted by alpha and the alpha itself.
void AddRow(const uint8_t* row, int width, int channels, bool alpha, int factor, uint32_t* sums) {
  // x0 moves one box at a time and sums moves with it; min cuts the last box, so width 5 with
  // factor 2 gives boxes of 2, 2 and 1.
  for (int x0 = 0; x0 < width; x0 += factor, sums += channels) {
    const int x1 = std::min(width, x0 + factor);
    const uint8_t* p = row + static_cast<size_t>(x0) * channels;
    if (alpha) {
      uint32_t r = 0, g = 0, b = 0, a = 0;
      for (int x = x0; x < x1; ++x, p += 4) {
        r += uint32_t{p[0]} * p[3];
        g += uint32_t{p[1]} * p[3];
        b += uint32_t{p[2]} * p[3];
        a += p[3];
      }
      sums[0] += r;
      sums[1] += g;
      sums[2] += b;
      sums[3] += a;
      continue;
    }
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < channels; ++c) sums[c] += *p++;
    }
  }
}

// Turns the sums of one band of `rows` rows into a row of box means.
void WriteMeans(const uint32_t* sums, int width, int outWidth, int channels, bool alpha, int factor,
                int rows, uint8_t* out) {
  for (int ox = 0; ox < outWidth; ++ox, sums += channels, out += channels) {
    // The divisor counts the pixels really in the box, not factor squared: for width 5 and factor
    // 2, the last box of a two-row band has min(2, 5 - 4) * 2 = 2.
    const uint32_t n = static_cast<uint32_t>(std::min(factor, width - ox * factor) * rows);
    if (alpha) {
      const uint32_t a = sums[3];
      // Adding half the divisor rounds to nearest. A fully transparent box has a == 0 and becomes
      // black, which also avoids a division by zero.
      for (int c = 0; c < 3; ++c) out[c] = a == 0 ? 0 : static_cast<uint8_t>((sums[c] + a / 2) / a);
      out[3] = static_cast<uint8_t>((a + n / 2) / n);
      continue;
    }
    for (int c = 0; c < channels; ++c) out[c] = static_cast<uint8_t>((sums[c] + n / 2) / n);
  }
}

util::Result<Image> Reduce(const Image& image, int factor) {
  const bool paletted = image.format == PixelFormat::kPaletted8;
  const bool opaque = paletted && PaletteIsOpaque(image.palette);
  Image out;
  out.width = (image.width + factor - 1) / factor;
  out.height = (image.height + factor - 1) / factor;
  out.format = !paletted ? image.format : opaque ? PixelFormat::kRgb8 : PixelFormat::kRgba8;
  const int channels = ChannelsOf(out.format);
  const bool alpha = out.format == PixelFormat::kRgba8;
  out.pixels.resize(out.RowBytes() * out.height);
  std::vector<uint32_t> sums(out.RowBytes());
  std::vector<uint8_t> expanded(paletted ? static_cast<size_t>(image.width) * channels : 0);
  const size_t inRow = image.RowBytes();
  for (int oy = 0; oy < out.height; ++oy) {
    // The sums belong to one band, so they start again from zero for each output row.
    std::fill(sums.begin(), sums.end(), 0);
    const int rows = std::min(factor, image.height - oy * factor);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* row = image.pixels.data() + (static_cast<size_t>(oy) * factor + r) * inRow;
      if (paletted) {
        ExpandPaletteRow(row, static_cast<size_t>(image.width), image.palette, opaque,
                         expanded.data());
        row = expanded.data();
      }
      AddRow(row, image.width, channels, alpha, factor, sums.data());
    }
    WriteMeans(sums.data(), image.width, out.width, channels, alpha, factor, rows,
               out.pixels.data() + static_cast<size_t>(oy) * out.RowBytes());
  }
  return {std::move(out), {}};
}

}  // namespace

bool PaletteIsOpaque(const std::vector<PaletteEntry>& palette) {
  return std::all_of(palette.begin(), palette.end(),
                     [](const PaletteEntry& e) { return e.a == 255; });
}

void ExpandPaletteRow(const uint8_t* indices, size_t n, const std::vector<PaletteEntry>& palette,
                      bool opaque, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    // An index past the end gets a default entry instead of a read outside the vector.
    const PaletteEntry e = indices[i] < palette.size() ? palette[indices[i]] : PaletteEntry{};
    *out++ = e.r;
    *out++ = e.g;
    *out++ = e.b;
    if (!opaque) *out++ = e.a;
  }
}

util::Result<Image> BoxReduce(const Image& image, int factor) {
  if (factor < 2 || factor > kMaxBoxFactor) {
    return {{}, util::Error::New(fmt::format("reduce: factor {} is out of range", factor))};
  }
  // Reduce computes row addresses from the width, height and format alone, so the buffer must have
  // exactly the size they imply. Zero and negative sizes are ruled out first, before the product
  // is formed.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != image.RowBytes() * image.height) {
    return {{}, util::Error::New("reduce: empty or inconsistent image")};
  }
  try {
    return Reduce(image, factor);
  } catch (const std::bad_alloc&) {
    return {{}, util::Error::New("reduce: out of memory")};
  }
}

}  // namespace core::imaging
