/*
 * Walks a GIF block by block, adding up frame sizes and seeking past colour tables and image data.
 * The helpers share the reader's position, and each leaves it where the next read must start, so
 * the order of reads and seeks matters. Their results have three outcomes: an error, false for the
 * end of the input, true to go on.
 */
#include "format/gif_frames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>

#include "util/file.h"

namespace core::format {
namespace {

constexpr uint8_t kImageDescriptor = 0x2C;
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kColourTableFlag = 0x80;

util::Error Malformed(const char* what) { return util::Error::New(std::string("gif: ") + what); }

// Reads exactly `buf.size()` bytes; false at the end of the input.
util::Result<bool> ReadFull(ReadSeeker& r, std::span<uint8_t> buf) {
  // A partly filled buffer at the end counts as the end too, and a read of 0 bytes stops a loop
  // that could otherwise spin.
  size_t got = 0;
  while (got < buf.size()) {
    auto n = r.Read(buf.subspan(got));
    if (n.err == ErrEndOfInput) return {false, {}};
    if (n.err) return {false, n.err};
    if (n.value == 0) return {false, {}};
    got += n.value;
  }
  return {true, {}};
}

int Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// The size in bytes of the colour table that a packed field announces.
int64_t ColourTableBytes(uint8_t packed) {
  // The low three bits n announce 2^(n+1) entries of 3 bytes: 0x80 gives 6 bytes, 0x87 gives 768.
  return (packed & kColourTableFlag) == 0 ? 0 : 3 * (int64_t{2} << (packed & 7));
}

// Skips data sub-blocks up to and including the empty one; false at the end of the input.
util::Result<bool> SkipSubBlocks(ReadSeeker& r) {
  for (;;) {
    uint8_t length = 0;
    auto more = ReadFull(r, {&length, 1});
    if (more.err || !more.value) return more;
    if (length == 0) return {true, {}};
    if (util::Error err = r.Seek(length)) return {false, err};
  }
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  // Comparing against max - b avoids the overflow that testing a + b would cause; b must not be
  // negative.
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

}  // namespace

util::Result<GifGeometry> ReadGifGeometry(ReadSeeker& r) {
  GifGeometry g;
  std::array<uint8_t, 13> header{};
  auto whole = ReadFull(r, header);
  if (whole.err) return {g, whole.err};
  // Unlike a cut further on, an input shorter than these 13 bytes is an error.
  if (!whole.value || (std::memcmp(header.data(), "GIF87a", 6) != 0 &&
                       std::memcmp(header.data(), "GIF89a", 6) != 0)) {
    return {g, Malformed("no GIF header")};
  }
  g.screenWidth = Le16(&header[6]);
  g.screenHeight = Le16(&header[8]);
  if (util::Error err = r.Seek(ColourTableBytes(header[10]))) return {g, err};

  for (;;) {
    uint8_t kind = 0;
    auto more = ReadFull(r, {&kind, 1});
    if (more.err) return {g, more.err};
    if (!more.value || kind == kTrailer) return {g, {}};
    if (kind == kExtension) {
      uint8_t label = 0;
      more = ReadFull(r, {&label, 1});
      if (!more.err && more.value) more = SkipSubBlocks(r);
    } else if (kind == kImageDescriptor) {
      std::array<uint8_t, 9> d{};
      more = ReadFull(r, d);
      if (more.err || !more.value) return {g, more.err};
      const int w = Le16(&d[4]);
      const int h = Le16(&d[6]);
      // Widened before multiplying, since 65535 x 65535 = 4294836225 does not fit a 32-bit int.
      const int64_t pixels = int64_t{w} * h;
      // Counted before its data is skipped, so a frame cut off in its data still counts.
      ++g.frames;
      g.maxFrameWidth = std::max(g.maxFrameWidth, w);
      g.maxFrameHeight = std::max(g.maxFrameHeight, h);
      g.maxFramePixels = std::max(g.maxFramePixels, pixels);
      g.totalFramePixels = SaturatingAdd(g.totalFramePixels, pixels);
      // The colour table, the LZW code size, then the image data.
      if (util::Error err = r.Seek(ColourTableBytes(d[8]) + 1)) return {g, err};
      more = SkipSubBlocks(r);
    } else {
      return {g, Malformed("unknown block")};
    }
    if (more.err) return {g, more.err};
    if (!more.value) return {g, {}};
  }
}

util::Result<GifGeometry> ReadGifGeometryFile(const std::string& path) {
  auto [file, err] = util::OpenStreamForReading(path);
  if (err) return {{}, err};
  FileReadSeeker reader(file.get());
  return ReadGifGeometry(reader);
}

}  // namespace core::format
