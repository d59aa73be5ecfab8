// The EXIF orientation a JPEG declares: tag 0x0112 of IFD0 in the TIFF block of its first
// "Exif" APP1 segment, which says how the stored pixels are turned or mirrored for display.
// Reads only, every read bounds-checked; anything missing, damaged or out of range reads as 1
// (stored as shown). No state; callable from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "format/jpg_chunks.h"

namespace core::format {

// The orientation value (1 to 8) of IFD0 in `tiff`, a TIFF block; 1 when there is none.
int ExifOrientation(std::span<const uint8_t> tiff);

// The orientation of the first APP1 segment keyed "Exif" in `chunks`; 1 when there is none.
int JpegOrientation(const JPGChunks& chunks);

// Orientations 5 to 8 turn the picture by a quarter: shown width is stored height.
inline bool SwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace core::format
