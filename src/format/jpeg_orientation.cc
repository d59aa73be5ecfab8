#include "format/jpeg_orientation.h"

#include <cstring>

#include "format/byte_order.h"

namespace core::format {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kEntrySize = 12;
// "Exif", two NULs, then the TIFF block.
constexpr size_t kExifHeaderSize = 6;

struct Reader {
  std::span<const uint8_t> b;
  ByteOrder order = ByteOrder::kLittleEndian;

  // 0 for a read past the end: no field this code reads is 0 where it matters.
  uint32_t Get(size_t at, size_t n) const { return ReadUnsigned(b, at, n, order).value_or(0); }
};

}  // namespace

int ExifOrientation(std::span<const uint8_t> tiff) {
  if (tiff.size() < 8) return 1;
  Reader r{tiff, ByteOrder::kLittleEndian};
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    r.order = ByteOrder::kBigEndian;
  } else if (tiff[0] != 'I' || tiff[1] != 'I') {
    return 1;
  }
  if (r.Get(2, 2) != 42) return 1;
  const uint32_t ifd0 = r.Get(4, 4);
  if (ifd0 < 8 || ifd0 >= tiff.size()) return 1;
  const uint32_t count = r.Get(ifd0, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = ifd0 + 2 + size_t{i} * kEntrySize;
    if (entry + kEntrySize > tiff.size()) return 1;
    if (r.Get(entry, 2) != kOrientationTag) continue;
    const uint32_t type = r.Get(entry + 2, 2);
    if (r.Get(entry + 4, 4) != 1) return 1;
    // SHORT is what the standard names; some writers use LONG, which viewers read alike.
    uint32_t value = 0;
    if (type == kTypeShort) {
      value = r.Get(entry + 8, 2);
    } else if (type == kTypeLong) {
      value = r.Get(entry + 8, 4);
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
