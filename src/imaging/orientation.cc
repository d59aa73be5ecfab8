/*
 * Rearranges pixels by walking the upright result and asking, for each position in it, which
 * stored pixel belongs there. Working from the destination fills each output pixel exactly once.
 * Reading the tag from a file is separate and gives the number that the turn takes.
 */
#include "imaging/orientation.h"

#include <cstring>
#include <utility>

#include "format/jpeg_orientation.h"
#include "format/jpg_chunks.h"
#include "util/file.h"

namespace core::imaging {
namespace {

// Where the pixel shown at (dx, dy) is stored, for a stored image of w x h.
std::pair<int, int> StoredAt(int orientation, int dx, int dy, int w, int h) {
  // Cases 5 to 8 cross the axes: dx runs along the stored height and dy along the stored width.
  // For a stored 3 x 2 image under 6, the shown pixel (0, 0) comes from (0, 2 - 1 - 0) = (0, 1),
  // the bottom-left one.
  switch (orientation) {
    case 2:
      return {w - 1 - dx, dy};
    case 3:
      return {w - 1 - dx, h - 1 - dy};
    case 4:
      return {dx, h - 1 - dy};
    case 5:
      return {dy, dx};
    case 6:
      return {dy, h - 1 - dx};
    case 7:
      return {w - 1 - dy, h - 1 - dx};
    case 8:
      return {w - 1 - dy, dx};
    default:
      return {dx, dy};
  }
}

}  // namespace

Image Orient(const Image& image, int orientation) {
  Image out;
  out.format = image.format;
  out.palette = image.palette;
  const bool swaps = format::SwapsAxes(orientation);
  out.width = swaps ? image.height : image.width;
  out.height = swaps ? image.width : image.height;
  // Outside 2 to 8 the mapping is the identity, so the buffer is copied whole.
  if (orientation < 2 || orientation > 8) {
    out.pixels = image.pixels;
    return out;
  }
  const size_t channels = static_cast<size_t>(ChannelsOf(image.format));
  out.pixels.resize(image.pixels.size());
  for (int dy = 0; dy < out.height; ++dy) {
    uint8_t* row = out.pixels.data() + static_cast<size_t>(dy) * out.RowBytes();
    for (int dx = 0; dx < out.width; ++dx) {
      const auto [sx, sy] = StoredAt(orientation, dx, dy, image.width, image.height);
      const uint8_t* from =
          image.pixels.data() + static_cast<size_t>(sy) * image.RowBytes() + sx * channels;
      std::memcpy(row + dx * channels, from, channels);
    }
  }
  return out;
}

int FileOrientation(const std::string& path) {
  auto [file, err] = util::OpenStreamForReading(path);
  // Failures read as 1, so a caller cannot tell an unreadable file from an upright one.
  if (err) return 1;
  format::FileReadSeeker reader(file.get());
  auto chunks = format::ParseJPGChunksFromReader(reader);
  if (chunks.err) return 1;
  return format::JpegOrientation(chunks.value);
}

}  // namespace core::imaging
