// The GIF decoder (first frame only) on giflib: the one place that drives it. Internal to
// image_decode; other code decodes through image_decode.h.
#pragma once

#include <span>

#include "imaging/image_decode.h"
#include "util/error.h"

namespace core::imaging::internal {

util::Result<DecodeConfig> ReadGifConfig(const ImageInput& in);
util::Result<Image> DecodeGif(const ImageInput& in);

}  // namespace core::imaging::internal
