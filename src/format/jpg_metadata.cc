#include "format/jpg_metadata.h"

#include <cstring>
#include <string_view>

#include "format/exif_thumbnail.h"

namespace core::format {
namespace {

constexpr uint8_t kMarkerApp2 = 0xE2;
constexpr std::string_view kIccKey{"ICC_PROFILE\0", 12};
constexpr size_t kExifHeaderSize = 6;  // "Exif", NUL, padding; the TIFF block follows

bool StartsWith(std::span<const uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() &&
         std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

JpegMetadata DescribeJpegMetadata(const JPGChunks& chunks) {
  JpegMetadata m;
  for (const std::unique_ptr<JPGChunk>& chunk : chunks.Chunks) {
    if (IsXmpChunk(*chunk)) m.xmp = true;
    if (chunk->Type() == kMarkerApp2 && StartsWith(chunk->Data(), kIccKey)) m.icc = true;
    std::optional<APP1> app1 = chunk->App1();
    if (!app1 || app1->Key != "Exif" || m.exif) continue;
    m.exif = true;
    std::span<uint8_t> payload = chunk->Data();
    if (payload.size() < kExifHeaderSize) continue;
    auto [tiff, err] = parseTiff(payload.subspan(kExifHeaderSize));
    m.exifPreview = !err && tiff.Ifds.size() >= 2;
  }
  return m;
}

}  // namespace core::format
