#include "format/jpeg_orientation.h"

#include <cstring>

#include "format/tiff_ifd.h"

namespace core::format {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
// "Exif", two NULs, then the TIFF block.
constexpr size_t kExifHeaderSize = 6;

}  // namespace

int ExifOrientation(std::span<const uint8_t> tiff) {
  if (tiff.size() < kTiffHeaderSize) return 1;
  // Only the two marks the standard names: a block with anything else is not trusted here.
  if ((tiff[0] != 'M' || tiff[1] != 'M') && (tiff[0] != 'I' || tiff[1] != 'I')) return 1;
  const ByteOrder order = TiffByteOrder(tiff);
  if (TiffMagic(tiff, order) != 42) return 1;
  const uint32_t ifd0 = TiffFirstIfd(tiff, order).value_or(0);
  if (ifd0 < kTiffHeaderSize || ifd0 >= tiff.size()) return 1;
  // The entries are read one by one: a directory cut short still gives those before the cut.
  const uint32_t count = IfdEntryCount(tiff, ifd0, order).value_or(0);
  for (uint32_t i = 0; i < count; ++i) {
    const std::optional<IfdEntry> e = ReadIfdEntry(tiff, ifd0, i, order);
    if (!e) return 1;
    if (e->tag != kOrientationTag) continue;
    if (e->count != 1) return 1;
    // SHORT is what the standard names; some writers use LONG, which viewers read alike.
    uint32_t value = 0;
    if (e->type == kTypeShort) {
      value = Read16(tiff, e->at + 8, order).value_or(0);
    } else if (e->type == kTypeLong) {
      value = e->value;
    }
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

int JpegOrientation(const JPGChunks& chunks) {
  const JPGChunk* exif = chunks.GetExif();
  if (exif == nullptr) return 1;
  std::span<const uint8_t> data = exif->Data();
  if (data.size() < kExifHeaderSize || std::memcmp(data.data(), "Exif\0\0", kExifHeaderSize) != 0) {
    return 1;
  }
  return ExifOrientation(data.subspan(kExifHeaderSize));
}

}  // namespace core::format
