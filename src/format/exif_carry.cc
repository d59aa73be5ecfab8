#include "format/exif_carry.h"

#include "format/exif_thumbnail.h"
#include "format/tiff_ifd.h"
#include "util/log.h"

namespace core::format {
namespace {

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr size_t kExifHeaderSize = 6;  // "Exif", NUL, padding
// The thumbnail cut works on a JPEG segment, whose payload holds at most 65533 bytes.
constexpr size_t kMaxSegmentTiff = 65533 - kExifHeaderSize;

// The block without IFD1, cut by the same rules as a JPEG's EXIF segment: the block goes into
// a one-segment JPEG head, which the thumbnail cut edits.
std::vector<uint8_t> WithoutPreview(std::span<const uint8_t> tiff) {
  std::vector<uint8_t> copy(tiff.begin(), tiff.end());
  if (tiff.size() > kMaxSegmentTiff) return copy;
  const size_t len = tiff.size() + kExifHeaderSize + 2;
  std::vector<uint8_t> head = {
      0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 'E', 'x',
      'i',  'f',  0,    0};
  head.insert(head.end(), tiff.begin(), tiff.end());
  head.push_back(0);  // a byte where no segment starts ends the parse
  auto parsed = ParseJPGChunks(std::move(head));
  if (parsed.err) return copy;
  if (util::Error err = StripThumbnail(parsed.value)) {
    util::LogWarn("EXIF preview kept: {}", err.Text());
    return copy;
  }
  std::span<const uint8_t> cut = JpegExifTiff(parsed.value);
  return std::vector<uint8_t>(cut.begin(), cut.end());
}

}  // namespace

util::Error SetExifOrientationToOne(std::span<uint8_t> tiff) {
  auto [parsed, err] = parseTiff(tiff);
  if (err) return err;
  const IFD& ifd0 = parsed.Ifds.front();
  for (uint32_t i = 0; i < ifd0.TagCount; ++i) {
    // parseIFD checked that every entry fits.
    const IfdEntry e = ReadIfdEntry(ifd0.raw, 0, i, parsed.Order).value_or(IfdEntry{});
    if (e.tag == kTagOrientation && e.type == kTypeShort) {
      Write16(ifd0.raw, e.at + 8, 1, parsed.Order);
    }
  }
  return {};
}

util::Result<std::vector<uint8_t>> ExifTiffWithoutPreview(std::span<const uint8_t> tiff) {
  std::vector<uint8_t> out = WithoutPreview(tiff);
  if (util::Error err = parseTiff(out).err) return {{}, err};
  return {std::move(out), {}};
}

util::Result<std::vector<uint8_t>> CarriedExifTiff(std::span<const uint8_t> tiff) {
  std::vector<uint8_t> out = WithoutPreview(tiff);
  if (util::Error err = SetExifOrientationToOne(out)) return {{}, err};
  return {std::move(out), {}};
}

std::span<const uint8_t> JpegExifTiff(const JPGChunks& chunks) {
  const JPGChunk* exif = chunks.GetExif();
  if (exif == nullptr || exif->Data().size() < kExifHeaderSize) return {};
  return exif->Data().subspan(kExifHeaderSize);
}

}  // namespace core::format
