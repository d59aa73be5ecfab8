/*
 * Works out a JPEG's colour layout from its parsed segments: the component count of the frame
 * header and the presence of an Adobe APP14 segment together decide whether it is plain CMYK.
 * Removal edits the segment list in place, so it shows when the list is next written out.
 */
#include "format/jpeg_adobe.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace core::format {
namespace {

constexpr uint8_t kMarkerApp14 = 0xEE;
constexpr std::string_view kAdobeId = "Adobe";
// "Adobe", version (2), flags0 (2), flags1 (2), transform (1).
constexpr size_t kTransformAt = 11;

bool IsAdobe(const JPGChunk& chunk) {
  std::span<const uint8_t> d = chunk.Data();
  return chunk.Type() == kMarkerApp14 && d.size() >= kAdobeId.size() &&
         std::equal(kAdobeId.begin(), kAdobeId.end(), d.begin());
}

bool IsFrameHeader(uint8_t type) {
  return type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
}

}  // namespace

int JpegComponents(const JPGChunks& chunks) {
  for (const auto& chunk : chunks.Chunks) {
    if (!IsFrameHeader(chunk->Type())) continue;
    // Precision (1), height (2), width (2), then the component count.
    std::span<const uint8_t> d = chunk->Data();
    // The first frame header settles the answer even when it is too short; later ones are not
    // consulted.
    return d.size() >= 6 ? d[5] : 0;
  }
  return 0;
}

bool HasAdobeMarker(const JPGChunks& chunks) {
  return std::any_of(chunks.Chunks.begin(), chunks.Chunks.end(),
                     [](const auto& chunk) { return IsAdobe(*chunk); });
}

bool IsPlainCmyk(const JPGChunks& chunks) {
  return JpegComponents(chunks) == 4 && !HasAdobeMarker(chunks);
}

bool DropPlainCmykAdobeMarker(JPGChunks& result) {
  const size_t before = result.Chunks.size();
  std::erase_if(result.Chunks, [](const std::unique_ptr<JPGChunk>& c) {
    std::span<const uint8_t> d = c->Data();
    // The size test guards the index: a payload of 11 bytes or fewer has no transform byte, and
    // its segment stays.
    return IsAdobe(*c) && d.size() > kTransformAt && d[kTransformAt] == 0;
  });
  return result.Chunks.size() != before;
}

}  // namespace core::format
