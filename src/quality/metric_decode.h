// Decoding an image file for the metric: JPEG, PNG, GIF and WebP as a viewer shows them, at
// their stored depth and with their colour description (stored_image.h). JPEG and GIF pixels
// come from imaging/'s decoders (libjpeg-turbo's default DCT and upsampling; a GIF's first
// frame on its logical screen), a CMYK JPEG as the product renders it in sRGB, a JPEG's EXIF
// orientation applied; PNG is read here at full depth with iCCP, sRGB, gAMA and cHRM; WebP
// through libwebp. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "quality/quality_errors.h"
#include "quality/stored_image.h"
#include "util/error.h"

namespace core::quality {

// An image (or a pair) above the scoring limit.
inline constexpr QualityError ErrTooLarge = QualityError::Named("ErrTooLarge");

// The file at `path`, decoded. An image of more than `maxPixels` pixels is refused with
// ErrTooLarge (quality_errors.h) from its header, before its pixels are decoded. Other errors:
// the file's own (open, read), ErrUnknownFormat of imaging/, a decoder's text.
util::Result<StoredImage> DecodeForMetric(const std::string& path, int64_t maxPixels);

}  // namespace core::quality
