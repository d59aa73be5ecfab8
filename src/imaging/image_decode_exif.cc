#include "imaging/image_decode_exif.h"

#include <libexif/exif-data.h>

#include <cstring>
#include <memory>
#include <new>

namespace core::imaging {
namespace {

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kEoi = 0xD9;

util::Error Fail(const char* text) { return util::Error::New(std::string("exif: ") + text); }

// One byte, or -1 at the end of the file.
int ReadByte(std::FILE* file) { return std::fgetc(file); }

util::Result<std::vector<uint8_t>> FindFirstApp1(std::FILE* file) {
  if (ReadByte(file) != 0xFF || ReadByte(file) != 0xD8) return {{}, Fail("not a JPEG file")};
  for (;;) {
    int c = ReadByte(file);
    if (c != 0xFF) return {{}, Fail("damaged segment structure")};
    while (c == 0xFF) c = ReadByte(file);  // fill bytes
    if (c < 0) return {{}, Fail("no APP1 segment")};
    const uint8_t marker = static_cast<uint8_t>(c);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
    if (marker == kSos || marker == kEoi) return {{}, Fail("no APP1 segment")};
    const int hi = ReadByte(file);
    const int lo = ReadByte(file);
    if (hi < 0 || lo < 0) return {{}, Fail("damaged segment structure")};
    const size_t length = static_cast<size_t>(hi << 8 | lo);
    // The length counts its own two bytes; less cannot be a segment.
    if (length < 2) return {{}, Fail("damaged segment structure")};
    if (marker != kApp1) {
      if (std::fseek(file, static_cast<long>(length - 2), SEEK_CUR) != 0) {
        return {{}, Fail("damaged segment structure")};
      }
      continue;
    }
    std::vector<uint8_t> payload(length - 2);
    if (std::fread(payload.data(), 1, payload.size(), file) != payload.size()) {
      return {{}, Fail("truncated APP1 segment")};
    }
    return {std::move(payload), {}};
  }
}

}  // namespace

util::Result<std::vector<uint8_t>> GetThumbnail(std::FILE* file) {
  auto payload = FindFirstApp1(file);
  if (payload.err) return payload;
  return internal::ExifPreview(payload.value);
}

namespace internal {

util::Result<std::vector<uint8_t>> ExifPreview(std::span<const uint8_t> payload) {
  static constexpr uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (payload.size() < sizeof(kHeader) || std::memcmp(payload.data(), kHeader, 6) != 0) {
    return {{}, Fail("the first APP1 segment is not an EXIF block")};
  }
  std::unique_ptr<ExifData, ExifDataUnref> data(
      exif_data_new_from_data(payload.data(), static_cast<unsigned int>(payload.size())));
  if (!data) return {{}, Fail("out of memory")};
  // libexif takes the preview only when both tags are present, the offset and length lie
  // inside the block, and the directory structure up to IFD1 parses.
  if (data->data == nullptr || data->size == 0) return {{}, Fail("no preview in the EXIF block")};
  try {
    return {std::vector<uint8_t>(data->data, data->data + data->size), {}};
  } catch (const std::bad_alloc&) {
    return {{}, Fail("out of memory")};
  }
}

}  // namespace internal
}  // namespace core::imaging
