// The JPEG decoder on libjpeg's API: the one place that drives it. Internal to image_decode; other
// code decodes through image_decode.h.
#pragma once

#include <span>

#include "imaging/image_decode.h"
#include "util/error.h"

namespace core::imaging::internal {

util::Result<DecodeConfig> ReadJpegConfig(const ImageInput& in);
util::Result<Image> DecodeJpeg(const ImageInput& in);
util::Result<CmykImage> DecodeJpegInk(const ImageInput& in);

}  // namespace core::imaging::internal
