// Decoding JPEG, PNG and GIF files into memory images, and reading just their headers.
// Decoders are chosen by the file's first bytes; they report the format names "jpeg", "png"
// and "gif" (not the names of format detection). A full decode is refused, from the header and
// before any pixel memory is taken, when the image has more than kMaxDecodePixels pixels.
// Errors carry the decoder's text, prefixed by its format name ("png: ..."); a file that no
// decoder knows gives ErrUnknownFormat. Nothing is written to standard output. Callable from
// any thread; no state is shared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "imaging/imaging_errors.h"
#include "util/error.h"

namespace core::imaging {

// 2^28: the largest image that is decoded, resampled or requested in full.
inline constexpr int64_t kMaxDecodePixels = int64_t{1} << 28;

enum class PixelFormat {
  kGray8,      // one byte per pixel
  kRgb8,       // three bytes per pixel
  kRgba8,      // four bytes per pixel, alpha not premultiplied
  kPaletted8,  // one palette index per pixel
};

int ChannelsOf(PixelFormat format);

struct PaletteEntry {
  uint8_t r = 0, g = 0, b = 0, a = 255;  // alpha not premultiplied
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// A decoded image: `width` x `height` pixels whose top-left corner sits at (x, y) of its
// canvas. Only a GIF's first frame has a corner other than (0, 0).
struct Image {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::kRgba8;
  std::vector<uint8_t> pixels;        // rows top to bottom, no padding
  std::vector<PaletteEntry> palette;  // kPaletted8 only; covers every index in `pixels`

  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  size_t RowBytes() const { return static_cast<size_t>(width) * ChannelsOf(format); }
};

struct DecodeConfig {
  int width = 0;  // for a GIF, its logical screen
  int height = 0;
  std::string format;  // "jpeg", "png" or "gif"
  bool ink = false;    // a JPEG stored as CMYK or YCCK
};

// The four channels of a CMYK or YCCK JPEG as its decoder gives them (YCCK already turned into
// CMYK), for a conversion that knows their meaning (imaging/color_convert.h).
struct CmykImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // C, M, Y, K per pixel, rows top to bottom, no padding
  bool inverted = false;        // an Adobe marker: stored as 255 minus the ink, as Adobe writes
  std::vector<uint8_t> icc;     // the embedded ICC profile (APP2 segments joined); may be empty
};

// No decoder recognises the first bytes. One process-wide value, compared by identity.
inline constexpr ImagingError ErrUnknownFormat = ImagingError::Named("ErrUnknownFormat");
// openCmykImage of an image that is no CMYK or YCCK JPEG.
inline constexpr ImagingError ErrNotCmyk = ImagingError::Named("ErrNotCmyk");

// Reads only the header of the file at `path` (open errors carry the system's text).
util::Result<DecodeConfig> readDecodeConfig(const std::string& path);
// The same for bytes in memory.
util::Result<DecodeConfig> DecodeConfigOf(std::span<const uint8_t> bytes);

// Opens and fully decodes the file at `input`; for a GIF, its first frame.
util::Result<Image> openImage(const std::string& input);
// The same for bytes in memory.
util::Result<Image> DecodeImage(std::span<const uint8_t> bytes);

// Opens and fully decodes a CMYK or YCCK JPEG without converting its ink. Errors: openImage's,
// and ErrNotCmyk (by text) for any other image.
util::Result<CmykImage> openCmykImage(const std::string& input);

struct Dimensions {
  int width = 0;
  int height = 0;
  util::Error err;
};

// The right and bottom edges of the decoded image of `input`: its pixel size, and for a GIF
// the first frame's offset plus its size. Decodes the whole image, so a damaged file fails.
Dimensions GetDimensions(const std::string& input);

namespace internal {

// Where a decoder reads from: an open file at its start, or bytes in memory.
struct ImageInput {
  std::FILE* file = nullptr;
  std::span<const uint8_t> bytes;
};

// The "too large" error of a w x h image, or none.
util::Error CheckPixelLimit(const char* format, int64_t width, int64_t height);

}  // namespace internal
}  // namespace core::imaging
