// The chunk sequence of a PNG file held in memory, as views into its bytes, for the edits and
// look-ups that need more than one chunk (colour chunks, the profile, animation), and the one
// list of colour chunk types. No state; callable from any thread; the views live as long as
// the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/byte_order.h"

namespace core::format {

// The colour chunk types, in the order a source's are carried when it has several. The first
// kPngProfileChunkCount of them describe the colours on their own; cHRM (primaries alone) is
// carried with them but is not counted as a colour profile.
inline constexpr const char* kPngColourChunks[] = {"iCCP", "sRGB", "gAMA", "cHRM"};
inline constexpr size_t kPngProfileChunkCount = 3;

inline constexpr size_t kPngSignatureSize = 8;
inline constexpr size_t kPngChunkOverhead = 12;  // length, type, CRC

struct PngChunkView {
  std::string_view type;           // the 4 type letters
  std::span<const uint8_t> data;   // the data bytes
  std::span<const uint8_t> whole;  // length, type, data and CRC as in the file
};

// Visits the chunks behind the 8 signature bytes (which are not looked at) in file order until
// `visit` returns false or the next chunk does not fit in the bytes left; CRCs are not
// verified. False when a chunk did not fit, true otherwise.
template <typename Visit>
bool WalkPngChunks(std::span<const uint8_t> png, Visit&& visit) {
  size_t pos = kPngSignatureSize;
  while (pos < png.size()) {
    const size_t left = png.size() - pos;
    if (left < kPngChunkOverhead) return false;
    // In 64 bits, so a length near 2^32 cannot wrap the test.
    const uint64_t n = ReadBE32(png, pos).value_or(0);
    if (n > left - kPngChunkOverhead) return false;
    const std::span<const uint8_t> whole =
        png.subspan(pos, static_cast<size_t>(n) + kPngChunkOverhead);
    const std::string_view type(reinterpret_cast<const char*>(whole.data() + 4), 4);
    pos += whole.size();
    if (!visit(PngChunkView{type, whole.subspan(8, static_cast<size_t>(n)), whole})) return true;
  }
  return true;
}

struct PngChunkList {
  std::vector<PngChunkView> chunks;
  // True when the bytes after the signature are whole chunks up to the end, or up to IEND and
  // anything behind it.
  bool complete = false;
};

PngChunkList ListPngChunks(std::span<const uint8_t> png);

}  // namespace core::format
