// The colour description of a PNG result, carried from its source at the byte level: the
// source's iCCP, sRGB, gAMA and cHRM chunks, byte for byte, directly after the result's IHDR;
// or, for colours converted elsewhere, none, with the palette entries replaced in place. No
// state; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/png_layout.h"
#include "util/error.h"

namespace core::format {

// Returns `result` with the colour chunks of `source` (the first of each type before its
// first IDAT) directly after IHDR, in the source's order. When the source has any, the
// result's own chunks of those four types are dropped, so the result has at most one of each
// and never a chunk a tool wrote (an sRGB above all) beside a carried iCCP. A source without
// any leaves `result` as it is. Errors: a result that is not whole chunks starting with IHDR.
util::Result<std::vector<uint8_t>> CarryPngColourChunks(std::span<const uint8_t> source,
                                                        std::span<const uint8_t> result);

// The result with every colour chunk removed (for pixels already converted to sRGB).
util::Result<std::vector<uint8_t>> StripPngColourChunks(std::span<const uint8_t> png);

// The data of the PLTE chunk before the first IDAT (red, green, blue per entry); empty without
// one. A view into `png`.
std::span<const uint8_t> PngPaletteEntries(std::span<const uint8_t> png);

// `png` with the data of that PLTE chunk replaced by `entries` and its CRC made anew; every
// other byte stays. Errors: no such chunk, `entries` of another size, a palette above 256
// entries.
util::Result<std::vector<uint8_t>> WithPngPaletteEntries(std::span<const uint8_t> png,
                                                         std::span<const uint8_t> entries);

// The colour type of the IHDR chunk (0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA), or
// nullopt when the file does not start with a whole IHDR.
std::optional<uint8_t> PngColourType(std::span<const uint8_t> png);

// The bit depth of the IHDR chunk (1, 2, 4, 8 or 16 bits per sample), or nullopt as above.
std::optional<uint8_t> PngBitDepth(std::span<const uint8_t> png);

// The colour space signature of an ICC profile's header (bytes 16 to 19: "RGB ", "GRAY",
// "CMYK", ...), or the empty text for a profile shorter than its header.
std::string IccColourSpace(std::span<const uint8_t> profile);

}  // namespace core::format
