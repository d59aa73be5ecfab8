/*
 * Carries colour chunks from one PNG to another, strips them, swaps palette bytes and reads single
 * header values. Carrying and stripping share Rebuild, which drops the file's own colour chunks
 * and puts the carried ones, if there are some, right behind IHDR. The chunk views point into the
 * input bytes, so the input has to outlive them; the rebuilt or patched files are new vectors.
 */
#include "format/png_colour.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "format/png_layout.h"

namespace core::format {
namespace {

constexpr size_t kSignatureSize = 8;
constexpr size_t kTypeSize = 4;
constexpr size_t kCrcSize = 4;
constexpr size_t kMaxPaletteBytes = 256 * 3;
constexpr size_t kIhdrDataSize = 13;
constexpr size_t kIhdrBitDepth = 8;
constexpr size_t kIhdrColourType = 9;
constexpr size_t kIccHeaderSize = 128;
constexpr size_t kIccColourSpaceAt = 16;

bool IsColourChunk(std::string_view type) {
  return std::any_of(std::begin(kPngColourChunks), std::end(kPngColourChunks),
                     [&](const char* c) { return type == c; });
}

// The source's colour chunks, the first of each type before IDAT.
std::vector<PngChunkView> SourceColourChunks(std::span<const uint8_t> source) {
  std::vector<PngChunkView> found;
  for (const PngChunkView& c : ListPngChunks(source).chunks) {
    if (c.type == "IDAT") break;
    if (!IsColourChunk(c.type)) continue;
    const bool seen = std::any_of(found.begin(), found.end(),
                                  [&](const PngChunkView& f) { return f.type == c.type; });
    if (!seen) found.push_back(c);
  }
  return found;
}

// The result rebuilt: signature, IHDR, `carried`, then its own chunks but the colour chunks.
util::Result<std::vector<uint8_t>> Rebuild(std::span<const uint8_t> png,
                                           const std::vector<PngChunkView>& carried) {
  const PngChunkList list = ListPngChunks(png);
  // The empty test must come before front(), which is undefined on an empty list.
  if (!list.complete || list.chunks.empty() || list.chunks.front().type != "IHDR") {
    return {{}, util::Error::New("png: the result is not a whole PNG file")};
  }
  std::vector<uint8_t> out(png.begin(), png.begin() + kSignatureSize);
  out.reserve(png.size());
  const auto append = [&out](const PngChunkView& c) {
    out.insert(out.end(), c.whole.begin(), c.whole.end());
  };
  append(list.chunks.front());
  // Directly behind IHDR the carried chunks precede PLTE and IDAT, as PNG requires of sRGB, gAMA
  // and iCCP.
  for (const PngChunkView& c : carried) append(c);
  for (size_t i = 1; i < list.chunks.size(); ++i) {
    if (!IsColourChunk(list.chunks[i].type)) append(list.chunks[i]);
  }
  return {std::move(out), {}};
}

}  // namespace

util::Result<std::vector<uint8_t>> CarryPngColourChunks(std::span<const uint8_t> source,
                                                        std::span<const uint8_t> result) {
  const std::vector<PngChunkView> carried = SourceColourChunks(source);
  // With nothing to carry, the result is copied as it is: its own colour chunks stay, and it is
  // not checked for being a whole PNG.
  if (carried.empty()) return {std::vector<uint8_t>(result.begin(), result.end()), {}};
  return Rebuild(result, carried);
}

util::Result<std::vector<uint8_t>> StripPngColourChunks(std::span<const uint8_t> png) {
  return Rebuild(png, {});
}

std::span<const uint8_t> PngPaletteEntries(std::span<const uint8_t> png) {
  for (const PngChunkView& c : ListPngChunks(png).chunks) {
    if (c.type == "IDAT") break;
    // A view into `png`, which WithPngPaletteEntries relies on to find the palette's offset.
    if (c.type == "PLTE") return c.data;
  }
  return {};
}

util::Result<std::vector<uint8_t>> WithPngPaletteEntries(std::span<const uint8_t> png,
                                                         std::span<const uint8_t> entries) {
  const std::span<const uint8_t> old = PngPaletteEntries(png);
  if (old.empty()) return {{}, util::Error::New("png: no palette to replace")};
  // Equal size keeps the length field and all later offsets right, so only the entries and the CRC
  // need rewriting.
  if (old.size() != entries.size()) {
    return {{}, util::Error::New("png: the new palette has another size")};
  }
  if (old.size() > kMaxPaletteBytes) return {{}, util::Error::New("png: a palette too long")};
  std::vector<uint8_t> out(png.begin(), png.end());
  // The offset in `png` also holds in the copy. A PLTE right behind IHDR has its data at 8 + 25 +
  // 8 = 41.
  const size_t at = static_cast<size_t>(old.data() - png.data());
  std::copy(entries.begin(), entries.end(), out.begin() + static_cast<ptrdiff_t>(at));
  // The CRC covers the type as well as the data, so it starts 4 bytes earlier; 6 palette bytes
  // give 10 to sum.
  const uint8_t* typeAndData = out.data() + at - kTypeSize;
  const auto crc = static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), typeAndData, static_cast<uInt>(kTypeSize + entries.size())));
  uint8_t* crcAt = out.data() + at + entries.size();
  for (size_t i = 0; i < kCrcSize; ++i) {
    // Big-endian, as PNG stores it: the shifts run 24, 16, 8, 0.
    crcAt[i] = static_cast<uint8_t>(crc >> (8 * (kCrcSize - 1 - i)));
  }
  return {std::move(out), {}};
}

namespace {

// The byte at `at` of a whole IHDR that starts the file.
std::optional<uint8_t> IhdrByte(std::span<const uint8_t> png, size_t at) {
  const PngChunkList list = ListPngChunks(png);
  // Requiring all 13 data bytes keeps `at` in range for both callers, which pass 8 and 9.
  if (list.chunks.empty() || list.chunks.front().type != "IHDR" ||
      list.chunks.front().data.size() < kIhdrDataSize) {
    return std::nullopt;
  }
  return list.chunks.front().data[at];
}

}  // namespace

std::optional<uint8_t> PngColourType(std::span<const uint8_t> png) {
  return IhdrByte(png, kIhdrColourType);
}

std::optional<uint8_t> PngBitDepth(std::span<const uint8_t> png) {
  return IhdrByte(png, kIhdrBitDepth);
}

std::string IccColourSpace(std::span<const uint8_t> profile) {
  // Asks for the whole 128-byte header, though only bytes 16 to 19 are read. The four characters
  // keep their padding, as in "RGB " with its trailing space.
  if (profile.size() < kIccHeaderSize) return {};
  return std::string(profile.begin() + kIccColourSpaceAt, profile.begin() + kIccColourSpaceAt + 4);
}

}  // namespace core::format
