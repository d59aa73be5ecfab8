// The PNG decoder of the metric on libspng: every sample at the file's depth (16 bits kept),
// transparency applied, and the colour chunks read. Internal to metric_decode.
#pragma once

#include <cstdint>
#include <span>

#include "quality/stored_image.h"
#include "util/error.h"

namespace core::quality::internal {

struct HeaderSize {
  int width = 0;
  int height = 0;
};

// The size IHDR declares. Errors: "png: ..." from the decoder.
util::Result<HeaderSize> PngSize(std::span<const uint8_t> bytes);

// The default image (an animation's first frame). Colour: the iCCP profile; else sRGB for an
// sRGB chunk; else the gAMA file gamma with cHRM's chromaticities when present; else sRGB.
util::Result<StoredImage> DecodePngSamples(std::span<const uint8_t> bytes);

}  // namespace core::quality::internal
