// The RIFF container of a WebP file, edited at the byte level: a colour profile (ICCP) and an
// EXIF block (EXIF) are added to an encoder's output without touching the image data. A simple
// file (one VP8 or VP8L chunk) becomes the extended layout with a VP8X header whose canvas and
// alpha flag come from the bitstream; an extended file keeps its VP8X canvas and flags and only
// gains the ICC and EXIF flags. No state; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace core::format {

// Returns `webp` with `icc` as its ICCP chunk (directly after VP8X) and `exifTiff` (a TIFF
// block, without JPEG's "Exif\0\0" prefix) as its EXIF chunk (directly after the image data).
// An empty `icc` or `exifTiff` leaves the file's own chunk of that kind as it is; a non-empty
// one replaces it. The RIFF size is recomputed and odd chunks are padded. Errors (nothing is
// returned): a file that is not a WebP the editor understands, a chunk that overruns the file,
// a bitstream header that does not give a canvas, or a result too large for RIFF.
util::Result<std::vector<uint8_t>> AddWebpMetadata(std::span<const uint8_t> webp,
                                                   std::span<const uint8_t> icc,
                                                   std::span<const uint8_t> exifTiff);

// What a WebP file declares, for tests and checks: the VP8X flags and canvas (zero for a
// simple file), and the chunk types and payloads in file order (views into the file).
struct WebpLayout {
  bool extended = false;
  uint8_t flags = 0;
  uint32_t canvasWidth = 0;
  uint32_t canvasHeight = 0;
  std::vector<std::string> chunks;
  std::vector<std::span<const uint8_t>> payloads;
};
util::Result<WebpLayout> DescribeWebp(std::span<const uint8_t> webp);

// The VP8X flag bits.
inline constexpr uint8_t kWebpFlagIcc = 0x20;
inline constexpr uint8_t kWebpFlagAlpha = 0x10;
inline constexpr uint8_t kWebpFlagExif = 0x08;
inline constexpr uint8_t kWebpFlagXmp = 0x04;
inline constexpr uint8_t kWebpFlagAnimation = 0x02;

}  // namespace core::format
