// The PNG decoder on libspng: the one place that drives it. Internal to image_decode; other
// code decodes through image_decode.h.
#pragma once

#include <span>

#include "imaging/image_decode.h"
#include "util/error.h"

namespace core::imaging::internal {

// Whether `head`, the first bytes of a file, starts a PNG file.
bool IsPng(std::span<const uint8_t> head);
util::Result<DecodeConfig> ReadPngConfig(const ImageInput& in);
util::Result<Image> DecodePng(const ImageInput& in);

}  // namespace core::imaging::internal
