// Whether a GIF holds more than one frame, by walking its records with giflib without
// decoding any pixels beyond the LZW blocks it skips. Internal to metric_decode.
#pragma once

#include <cstdint>
#include <span>

namespace core::quality::internal {

// True when a second image descriptor follows the first; a damaged file reads as one frame
// (the first frame is all the metric decodes anyway).
bool GifHasMoreFrames(std::span<const uint8_t> bytes);

}  // namespace core::quality::internal
