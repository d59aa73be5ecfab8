/*
 * Collects views of the chunks up to and including IEND, and records whether signature and chunks
 * fit.
 */
#include "format/png_layout.h"

namespace core::format {

PngChunkList ListPngChunks(std::span<const uint8_t> png) {
  PngChunkList list;
  const bool whole = WalkPngChunks(png, [&list](const PngChunkView& c) {
    list.chunks.push_back(c);
    return c.type != "IEND";
  });
  list.complete = whole && png.size() >= kPngSignatureSize;
  return list;
}

}  // namespace core::format
