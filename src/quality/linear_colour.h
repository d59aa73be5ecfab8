// Stored samples into linear sRGB: sRGB values through the fixed rational approximation of
// its transfer curve, anything described by a profile (an ICC profile, a PNG gamma with its
// chromaticities) through lcms2 in 32-bit floats, relative colorimetric with black-point
// compensation, unclipped; grey stays grey (three equal planes). Each call has its own lcms2
// context; callable from any thread.
#pragma once

#include <optional>

#include "quality/linear_image.h"
#include "quality/stored_image.h"
#include "util/error.h"

namespace core::quality {

// sRGB-encoded `x` (0..1) in linear light, by the metric's rational approximation.
float SrgbToLinear(float x);

// `image` in linear sRGB. With `background`, an image with alpha is first blended over it
// (a*c + (1-a)*background on the stored values in 0..1); without, alpha is ignored. A profile
// that lcms2 cannot use, or whose colour space does not fit the samples, is taken as sRGB, as
// viewers do. Errors: out of memory only.
util::Result<LinearImage> ToLinear(const StoredImage& image, std::optional<float> background);

}  // namespace core::quality
