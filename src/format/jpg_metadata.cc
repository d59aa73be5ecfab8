/*
 * Folds a parsed JPEG's segments into four flags in one pass, judging only the first EXIF segment
 * and skipping later ones.
 */
#include "format/jpg_metadata.h"

#include "format/exif_thumbnail.h"
#include "format/icc_profile.h"

namespace core::format {
namespace {

constexpr size_t kExifHeaderSize = 6;  // "Exif", NUL, padding; the TIFF block follows

}  // namespace

JpegMetadata DescribeJpegMetadata(const JPGChunks& chunks) {
  JpegMetadata m;
  for (const std::unique_ptr<JPGChunk>& chunk : chunks.Chunks) {
    if (IsXmpChunk(*chunk)) m.xmp = true;
    if (IsJpegIccSegment(*chunk)) m.icc = true;
    std::optional<APP1> app1 = chunk->App1();
    if (!app1 || app1->Key != "Exif" || m.exif) continue;
    m.exif = true;
    std::span<uint8_t> payload = chunk->Data();
    if (payload.size() < kExifHeaderSize) continue;
    auto [tiff, err] = parseTiff(payload.subspan(kExifHeaderSize));
    // Two directories mean IFD0 links to an IFD1; a TIFF error leaves the flag false.
    m.exifPreview = !err && tiff.Ifds.size() >= 2;
  }
  return m;
}

}  // namespace core::format
