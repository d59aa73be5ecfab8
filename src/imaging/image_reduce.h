// Box reduction, the cheap first step of a large shrink: an image made smaller by an integer
// factor in each direction, each pixel the mean of the factor x factor box it covers (the boxes
// at the right and bottom edges cut by the image). Colour is averaged weighted by alpha, as the
// resampler does, so that transparent pixels do not bleed their colour. A paletted image is
// expanded one row at a time as it is summed, never as a whole. Callable from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_decode.h"
#include "util/error.h"

namespace core::imaging {

// The largest factor: it keeps the box sums of alpha-weighted colour (255 x 255 x factor^2)
// within 32 bits.
inline constexpr int kMaxBoxFactor = 16;

// `image` reduced by `factor` (2 to kMaxBoxFactor): ceil(width / factor) x ceil(height /
// factor) pixels with the corner at (0, 0). Gray, RGB and RGBA keep their format; a paletted
// image gives RGB when every entry is opaque, else RGBA. Fails for a factor out of range or an
// inconsistent image.
util::Result<Image> BoxReduce(const Image& image, int factor);

// True when every palette entry is opaque: its expansion then needs no alpha.
bool PaletteIsOpaque(const std::vector<PaletteEntry>& palette);

// Writes the colours of `n` palette indices to `out`: RGB, or RGBA unless `opaque`. An index
// past the palette is opaque black.
void ExpandPaletteRow(const uint8_t* indices, size_t n, const std::vector<PaletteEntry>& palette,
                      bool opaque, uint8_t* out);

}  // namespace core::imaging
