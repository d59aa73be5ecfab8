#include "format/webp_container.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "format/byte_order.h"

namespace core::format {
namespace {

constexpr size_t kRiffHeaderSize = 12;  // "RIFF", the RIFF size, "WEBP"
constexpr size_t kChunkHeaderSize = 8;  // FourCC, payload size
constexpr size_t kVp8xPayloadSize = 10;
// A RIFF size counts up to 2^32 - 1 bytes; WebP keeps files below 2^32 - 2 bytes, so the size
// field (the file less its first 8 bytes) stays at most 2^32 - 10.
constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFull - 9;

struct Chunk {
  std::string_view fourcc;
  std::span<const uint8_t> payload;
};

struct Canvas {
  uint32_t width = 0;
  uint32_t height = 0;
  bool alpha = false;
};

util::Error Invalid(std::string_view why) { return util::Error::New(fmt::format("webp: {}", why)); }

bool Is(std::span<const uint8_t> bytes, size_t at, std::string_view tag) {
  return bytes.size() >= at + tag.size() &&
         std::memcmp(bytes.data() + at, tag.data(), tag.size()) == 0;
}

std::string_view FourCC(std::span<const uint8_t> bytes, size_t at) {
  return {reinterpret_cast<const char*>(bytes.data() + at), 4};
}

// The chunks of the RIFF body in file order. Bytes behind the RIFF size are not part of the
// file and are dropped; a chunk's pad byte may be missing only at the very end.
util::Result<std::vector<Chunk>> ParseChunks(std::span<const uint8_t> webp) {
  if (webp.size() < kRiffHeaderSize || !Is(webp, 0, "RIFF") || !Is(webp, 8, "WEBP")) {
    return {{}, Invalid("not a RIFF WEBP file")};
  }
  const uint64_t riffSize = Read32(webp, 4, ByteOrder::kLittleEndian).value_or(0);
  if (riffSize < 4 || riffSize + 8 > webp.size()) return {{}, Invalid("RIFF size out of range")};
  const std::span<const uint8_t> body = webp.subspan(0, static_cast<size_t>(riffSize + 8));
  std::vector<Chunk> chunks;
  size_t pos = kRiffHeaderSize;
  while (pos < body.size()) {
    if (body.size() - pos < kChunkHeaderSize) return {{}, Invalid("truncated chunk header")};
    const uint32_t size = Read32(body, pos + 4, ByteOrder::kLittleEndian).value_or(0);
    const size_t start = pos + kChunkHeaderSize;
    if (size > body.size() - start) return {{}, Invalid("chunk overruns the file")};
    chunks.push_back({FourCC(body, pos), body.subspan(start, size)});
    pos = start + size;
    if (size % 2 == 1 && pos < body.size()) ++pos;  // the pad byte
  }
  if (chunks.empty()) return {{}, Invalid("no chunks")};
  return {std::move(chunks), {}};
}

// A lossy key frame: a 3-byte frame tag whose lowest bit is 0, the start code 9D 01 2A, then
// width and height in their low 14 bits.
std::optional<Canvas> Vp8Canvas(std::span<const uint8_t> p) {
  if (p.size() < 10 || (p[0] & 1) != 0 || p[3] != 0x9D || p[4] != 0x01 || p[5] != 0x2A) {
    return std::nullopt;
  }
  Canvas c;
  c.width = (static_cast<uint32_t>(p[6]) | (static_cast<uint32_t>(p[7]) << 8)) & 0x3FFF;
  c.height = (static_cast<uint32_t>(p[8]) | (static_cast<uint32_t>(p[9]) << 8)) & 0x3FFF;
  if (c.width == 0 || c.height == 0) return std::nullopt;
  return c;
}

// A lossless header: the signature 2F, then 14 bits width - 1, 14 bits height - 1, the alpha
// hint and a 3-bit version that must be 0.
std::optional<Canvas> Vp8lCanvas(std::span<const uint8_t> p) {
  if (p.size() < 5 || p[0] != 0x2F) return std::nullopt;
  const uint32_t bits = Read32(p, 1, ByteOrder::kLittleEndian).value_or(0);
  if ((bits >> 29) != 0) return std::nullopt;
  return Canvas{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, ((bits >> 28) & 1) != 0};
}

bool IsImageData(std::string_view fourcc) {
  return fourcc == "VP8 " || fourcc == "VP8L" || fourcc == "ALPH" || fourcc == "ANIM" ||
         fourcc == "ANMF";
}

void AppendChunk(std::vector<uint8_t>& out, std::string_view fourcc,
                 std::span<const uint8_t> payload) {
  out.insert(out.end(), fourcc.begin(), fourcc.end());
  AppendUnsigned(out, 4, static_cast<uint32_t>(payload.size()), ByteOrder::kLittleEndian);
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2 == 1) out.push_back(0);
}

uint64_t ChunkFileSize(size_t payload) { return kChunkHeaderSize + payload + payload % 2; }

// The VP8X payload of the result: an extended file's own (canvas, reserved bits and flags
// kept), or one made from a simple file's bitstream.
util::Result<std::vector<uint8_t>> Vp8xPayload(const Chunk& first) {
  if (first.fourcc == "VP8X") {
    if (first.payload.size() < kVp8xPayloadSize) return {{}, Invalid("VP8X chunk too short")};
    return {std::vector<uint8_t>(first.payload.begin(), first.payload.end()), {}};
  }
  std::optional<Canvas> canvas;
  if (first.fourcc == "VP8 ") canvas = Vp8Canvas(first.payload);
  if (first.fourcc == "VP8L") canvas = Vp8lCanvas(first.payload);
  if (!canvas) return {{}, Invalid("no image header to take the canvas from")};
  std::vector<uint8_t> v;
  v.push_back(canvas->alpha ? kWebpFlagAlpha : 0);
  v.insert(v.end(), 3, 0);
  AppendUnsigned(v, 3, canvas->width - 1, ByteOrder::kLittleEndian);
  AppendUnsigned(v, 3, canvas->height - 1, ByteOrder::kLittleEndian);
  return {std::move(v), {}};
}

}  // namespace

util::Result<std::vector<uint8_t>> AddWebpMetadata(std::span<const uint8_t> webp,
                                                   std::span<const uint8_t> icc,
                                                   std::span<const uint8_t> exifTiff) {
  auto [chunks, err] = ParseChunks(webp);
  if (err) return {{}, err};
  auto [vp8x, vp8xErr] = Vp8xPayload(chunks.front());
  if (vp8xErr) return {{}, vp8xErr};

  // The profile and the EXIF block of the result: the new ones, else the file's own.
  std::span<const uint8_t> iccp = icc;
  std::span<const uint8_t> exif = exifTiff;
  std::optional<size_t> lastImage;  // index of the last image-data chunk; EXIF follows it
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].fourcc == "ICCP" && icc.empty()) iccp = chunks[i].payload;
    if (chunks[i].fourcc == "EXIF" && exifTiff.empty()) exif = chunks[i].payload;
    if (IsImageData(chunks[i].fourcc)) lastImage = i;
  }
  if (!lastImage) return {{}, Invalid("no image data")};
  if (!iccp.empty()) vp8x[0] |= kWebpFlagIcc;
  if (!exif.empty()) vp8x[0] |= kWebpFlagExif;

  uint64_t riffSize = 4 + ChunkFileSize(vp8x.size());
  if (!iccp.empty()) riffSize += ChunkFileSize(iccp.size());
  if (!exif.empty()) riffSize += ChunkFileSize(exif.size());
  for (const Chunk& c : chunks) {
    if (c.fourcc != "VP8X" && c.fourcc != "ICCP" && c.fourcc != "EXIF") {
      riffSize += ChunkFileSize(c.payload.size());
    }
  }
  if (riffSize > kMaxRiffSize) return {{}, Invalid("result too large for RIFF")};

  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(riffSize + 8));
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  AppendUnsigned(out, 4, static_cast<uint32_t>(riffSize), ByteOrder::kLittleEndian);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  AppendChunk(out, "VP8X", vp8x);
  if (!iccp.empty()) AppendChunk(out, "ICCP", iccp);
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    if (c.fourcc != "VP8X" && c.fourcc != "ICCP" && c.fourcc != "EXIF") {
      AppendChunk(out, c.fourcc, c.payload);
    }
    if (i == *lastImage && !exif.empty()) AppendChunk(out, "EXIF", exif);
  }
  return {std::move(out), {}};
}

util::Result<WebpLayout> DescribeWebp(std::span<const uint8_t> webp) {
  auto [chunks, err] = ParseChunks(webp);
  if (err) return {{}, err};
  WebpLayout layout;
  const Chunk& first = chunks.front();
  if (first.fourcc == "VP8X" && first.payload.size() >= kVp8xPayloadSize) {
    layout.extended = true;
    layout.flags = first.payload[0];
    layout.canvasWidth = Read24(first.payload, 4, ByteOrder::kLittleEndian).value_or(0) + 1;
    layout.canvasHeight = Read24(first.payload, 7, ByteOrder::kLittleEndian).value_or(0) + 1;
  }
  for (const Chunk& c : chunks) {
    layout.chunks.emplace_back(c.fourcc);
    layout.payloads.push_back(c.payload);
  }
  return {std::move(layout), {}};
}

}  // namespace core::format
