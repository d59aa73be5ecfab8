// The PNG decoder on libspng: the one place that drives it. Internal to image_decode; other
// code decodes through image_decode.h.
#pragma once

#include <span>

#include "imaging/image_decode.h"
#include "util/error.h"

namespace core::imaging::internal {

util::Result<DecodeConfig> ReadPngConfig(const ImageInput& in);
util::Result<Image> DecodePng(const ImageInput& in);

}  // namespace core::imaging::internal
