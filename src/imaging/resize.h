// Resampling with the Mitchell-Netravali filter (stb_image_resize, the one place that drives
// it), and ResizePNG, which decodes an image file and resamples it to a given size.
// Sizes above kMaxDecodePixels are refused before any pixel memory is taken.
// Callable from any thread.
#pragma once

#include <string>

#include "imaging/image_decode.h"
#include "util/error.h"

namespace core::imaging {

// `image` resampled to exactly `width` x `height` (aspect ratio not kept), corner at (0, 0).
// Gray and RGB keep their format; RGBA and paletted images give RGBA, filtered with alpha
// weighting so that transparent pixels do not bleed their colour. Fails for a size that is
// not positive or above the pixel limit.
util::Result<Image> Resample(const Image& image, int width, int height);

// The same for the area [0, areaWidth) x [0, areaHeight) of `image`, in its pixels and possibly
// fractional: a box-reduced image whose last column or row stands for a cut box.
util::Result<Image> ResampleArea(const Image& image, double areaWidth, double areaHeight, int width,
                                 int height);

// Decodes `input` (openImage) and resamples it to exactly `w` x `h`. With a non-empty
// `output`, also writes the result there as PNG (PNGImageToBytes), creating or truncating the
// file with permission bits 0666 (before the umask); the image comes back with the error of
// the encode or the write, if any. With an empty `output` no file is written.
util::Result<Image> ResizePNG(const std::string& input, const std::string& output, int w, int h);

}  // namespace core::imaging
