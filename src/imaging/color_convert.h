// Pixels into sRGB through the ICC profile that describes them, with lcms2 (the one place that
// drives it), for results that cannot carry the source's profile: CMYK and YCCK JPEGs given to
// an RGB encoder, grey profiles on outputs that are not grey. Perceptual intent, no black-point
// compensation, as colour-managed viewers render by default. The profile is used up: nothing
// here tags its output. No state; each call has its own lcms2 context; callable from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/image_decode.h"
#include "util/error.h"

namespace core::imaging {

// One CMYK pixel as RGB by the plain formula that applies without a profile. With `inverted`
// (Adobe's convention, 255 is no ink) R = C * K / 255, else R = (255 - C) * (255 - K) / 255;
// likewise G from M and B from Y. Rounded to nearest.
inline void InkToRgb(const uint8_t* cmyk, bool inverted, uint8_t* rgb) {
  const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
  for (int c = 0; c < 3; ++c) {
    const unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
    rgb[c] = static_cast<uint8_t>((v * k + 127) / 255);
  }
}

// `image` converted through `icc` into sRGB. An RGB profile takes grey, RGB, RGBA and paletted
// images; a grey profile takes grey images and those whose pixels (or palette entries) have
// equal red, green and blue, as decoders expand grey. Grey and RGB give kRgb8, RGBA keeps its
// alpha, a paletted image keeps its indices with its entries converted. Errors ("icc: ..."): a
// profile that does not parse, a colour space that does not fit, a transform lcms2 refuses.
util::Result<Image> ConvertToSrgb(std::span<const uint8_t> icc, const Image& image);

// `image` as sRGB kRgb8: through its embedded profile when that is a CMYK profile (given as
// reversed CMYK when the values are inverted), else by InkToRgb. A profile that cannot be used
// is logged and the formula applies. Errors: out of memory only.
util::Result<Image> CmykToSrgb(const CmykImage& image);

}  // namespace core::imaging
