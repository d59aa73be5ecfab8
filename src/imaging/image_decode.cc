/*
 * Picks a decoder from the leading bytes of an image and hands it the input, either an open file
 * or a span in memory. The path-based entry points go through OpenImageFile, while the memory ones
 * sniff the span directly. Both then meet in ConfigOf for the header or ImageOf for the pixels.
 * ImageInput only borrows the file, so each entry point holds the handle until its decoder has
 * returned.
 */
#include "imaging/image_decode.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <memory>

#include "format/detect_format.h"
#include "imaging/image_decode_gif.h"
#include "imaging/image_decode_jpeg.h"
#include "imaging/image_decode_png.h"
#include "util/file.h"

namespace core::imaging {
namespace {

// The formats a decoder exists for: kJpg, kPng, kGif; anything else has none.
using Kind = format::ImageFormat;

Kind Sniff(std::span<const uint8_t> head) { return format::DetectDecodableFormat(head); }

using File = util::FilePtr;

// Opens `path` and finds its decoder from its first bytes, leaving the file at its start.
util::Result<File> OpenImageFile(const std::string& path, Kind* kind) {
  auto [file, err] = util::OpenStreamForReading(path);
  if (err) return {{}, err};
  std::array<uint8_t, 8> head{};
  // A file shorter than 8 bytes is no error here: sniffing sees just the n bytes that were read,
  // which may be none.
  const size_t n = std::fread(head.data(), 1, head.size(), file.get());
  if (std::ferror(file.get())) return {{}, util::ErrnoError("read " + path, errno)};
  *kind = Sniff(std::span(head.data(), n));
  // Decoders read from the current position, so the sniffed bytes must be given back; input that
  // cannot seek, such as a pipe, fails here.
  if (std::fseek(file.get(), 0, SEEK_SET) != 0)
    return {{}, util::ErrnoError("seek " + path, errno)};
  return {std::move(file), {}};
}

util::Result<DecodeConfig> ConfigOf(Kind kind, const internal::ImageInput& in) {
  switch (kind) {
    case Kind::kJpg:
      return internal::ReadJpegConfig(in);
    case Kind::kPng:
      return internal::ReadPngConfig(in);
    case Kind::kGif:
      return internal::ReadGifConfig(in);
    default:
      break;
  }
  return {{}, ErrUnknownFormat};
}

util::Result<Image> ImageOf(Kind kind, const internal::ImageInput& in) {
  switch (kind) {
    case Kind::kJpg:
      return internal::DecodeJpeg(in);
    case Kind::kPng:
      return internal::DecodePng(in);
    case Kind::kGif:
      return internal::DecodeGif(in);
    default:
      break;
  }
  return {{}, ErrUnknownFormat};
}

}  // namespace

int ChannelsOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::kGray8:
    case PixelFormat::kPaletted8:
      return 1;
    case PixelFormat::kRgb8:
      return 3;
    case PixelFormat::kRgba8:
      return 4;
  }
  return 1;
}

util::Result<DecodeConfig> readDecodeConfig(const std::string& path) {
  Kind kind = Kind::kUnknown;
  auto file = OpenImageFile(path, &kind);
  if (file.err) return {{}, file.err};
  return ConfigOf(kind, {.file = file.value.get(), .bytes = {}});
}

util::Result<DecodeConfig> DecodeConfigOf(std::span<const uint8_t> bytes) {
  return ConfigOf(Sniff(bytes), {.file = nullptr, .bytes = bytes});
}

util::Result<Image> openImage(const std::string& input) {
  Kind kind = Kind::kUnknown;
  auto file = OpenImageFile(input, &kind);
  if (file.err) return {{}, file.err};
  return ImageOf(kind, {.file = file.value.get(), .bytes = {}});
}

util::Result<Image> DecodeImage(std::span<const uint8_t> bytes) {
  return ImageOf(Sniff(bytes), {.file = nullptr, .bytes = bytes});
}

util::Result<CmykImage> openCmykImage(const std::string& input) {
  Kind kind = Kind::kUnknown;
  auto file = OpenImageFile(input, &kind);
  if (file.err) return {{}, file.err};
  // The two tests keep an unrecognised file apart from a PNG or GIF. A JPEG that holds no CMYK
  // data is refused later, inside DecodeJpegInk.
  if (kind == Kind::kUnknown) return {{}, ErrUnknownFormat};
  if (kind != Kind::kJpg) return {{}, ErrNotCmyk};
  return internal::DecodeJpegInk({.file = file.value.get(), .bytes = {}});
}

Dimensions GetDimensions(const std::string& input) {
  auto image = openImage(input);
  if (image.err) return {0, 0, image.err};
  // A GIF frame 10 pixels wide at x = 5 gives a width of 15.
  return {image.value.Right(), image.value.Bottom(), {}};
}

namespace internal {

util::Error CheckPixelLimit(const char* format, int64_t width, int64_t height) {
  // The product is taken in 64 bits, so two int sizes cannot overflow it. 16384 x 16384 is exactly
  // 2^28 and passes; 16385 x 16384 is refused.
  if (width * height <= kMaxDecodePixels) return {};
  return util::Error::New(fmt::format("{}: image of {}x{} pixels is above the limit of {} pixels",
                                      format, width, height, kMaxDecodePixels));
}

}  // namespace internal
}  // namespace core::imaging
