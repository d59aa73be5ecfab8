// Any bytes, written to a temporary file, through MakeThumbnail and then PNGImageToBytes; and
// the same bytes through the in-memory decoders when their header declares at most 2^22 pixels
// (larger decodes only repeat the same code for longer and slow the search down). Checks: a
// thumbnail is never empty, never larger than its method allows, and always encodes and decodes
// back at its own size; no input crashes or leaks.
//
//   build/fuzz/bin/imaging_thumbnail_fuzz -rss_limit_mb=4096 corpus-dir testdata/corpus/*
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imaging/thumbnail.h"
#include "util/log.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& InputPath() {
  static const std::string path = "/tmp/imaging_thumbnail_fuzz." + std::to_string(getpid());
  return path;
}

void WriteInput(const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(InputPath().c_str(), "wb");
  Check(file != nullptr);
  Check(size == 0 || std::fwrite(data, 1, size, file) == size);
  Check(std::fclose(file) == 0);
}

void CheckImage(const core::imaging::Image& image) {
  using namespace core::imaging;
  Check(image.width > 0 && image.height > 0);
  Check(image.pixels.size() == image.RowBytes() * image.height);
  auto png = PNGImageToBytes(image);
  Check(!png.err);
  auto back = DecodeImage(png.value);
  Check(!back.err && back.value.width == image.width && back.value.height == image.height);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The scaling library's call lines would flood the terminal.
  core::util::SetOutputSinkForTesting([](std::string_view) {});
  std::atexit([] { std::remove(InputPath().c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace core::imaging;
  WriteInput(data, size);
  auto thumb = MakeThumbnail(InputPath());
  if (!thumb.err) {
    CheckImage(thumb.value);
    // The library's and the resample's thumbnails fit the box; an EXIF preview is as stored,
    // but within the pixel limit.
    Check(int64_t{thumb.value.width} * thumb.value.height <= kThumbnailMaxPixels);
  }

  const std::span<const uint8_t> bytes(data, size);
  auto config = DecodeConfigOf(bytes);
  if (!config.err && int64_t{config.value.width} * config.value.height <= (int64_t{1} << 22)) {
    auto image = DecodeImage(bytes);
    if (!image.err) CheckImage(image.value);
  }
  return 0;
}
