// Any bytes as a TIFF block and as a whole JPEG file, through the EXIF orientation reader.
// Checks: every read stays inside the input (the sanitizers see to that) and the answer is
// always one of the eight orientations.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "format/jpeg_orientation.h"
#include "format/jpg_chunks.h"
#include "util/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace core::format;
  static const bool kQuiet = [] {
    core::util::SetOutputSinkForTesting([](std::string_view) {});
    return true;
  }();
  (void)kQuiet;
  const std::vector<uint8_t> bytes(data, data + size);
  const int fromTiff = ExifOrientation(bytes);
  if (fromTiff < 1 || fromTiff > 8) std::abort();
  auto chunks = ParseJPGChunks(bytes);
  if (!chunks.err) {
    const int fromJpeg = JpegOrientation(chunks.value);
    if (fromJpeg < 1 || fromJpeg > 8) std::abort();
  }
  return 0;
}
