// The WebP decoder of the metric on libwebp (the one place that drives it): libwebp's default
// decoding (fancy upsampling), an animation's first frame on its canvas, and the ICCP chunk.
// Internal to metric_decode.
#pragma once

#include <cstdint>
#include <span>

#include "quality/metric_png.h"
#include "quality/stored_image.h"
#include "util/error.h"

namespace core::quality::internal {

// Whether `bytes` begin as a WebP file: "RIFF", four bytes, "WEBP".
bool IsWebp(std::span<const uint8_t> bytes);

// The canvas size. Errors: "webp: ..." for a header libwebp does not accept.
util::Result<HeaderSize> WebpSize(std::span<const uint8_t> bytes);

util::Result<StoredImage> DecodeWebpSamples(std::span<const uint8_t> bytes);

}  // namespace core::quality::internal
