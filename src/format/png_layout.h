// The chunk sequence of a PNG file held in memory, as views into its bytes, for the edits and
// look-ups that need more than one chunk (colour chunks, the profile, animation). No state;
// callable from any thread; the views live as long as the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace core::format {

struct PngChunkView {
  std::string_view type;           // the 4 type letters
  std::span<const uint8_t> data;   // the data bytes
  std::span<const uint8_t> whole;  // length, type, data and CRC as in the file
};

struct PngChunkList {
  std::vector<PngChunkView> chunks;
  // True when the bytes after the signature are whole chunks up to the end, or up to IEND and
  // anything behind it.
  bool complete = false;
};

// The chunks after the 8-byte signature (which is not examined), in file order, up to the
// first that does not fit in the bytes. CRCs are not verified.
PngChunkList ListPngChunks(std::span<const uint8_t> png);

}  // namespace core::format
