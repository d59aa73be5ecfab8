#include "format/exif_thumbnail.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/log.h"

namespace core::format {

namespace {

// "Exif", two NULs, then the TIFF block.
constexpr size_t kExifHeaderSize = 6;

// An EXIF block holds IFD0 and IFD1; a chain this long is damage, not data.
constexpr size_t kMaxChainLength = 256;
// IFD0 with its EXIF, GPS and interoperability directories are a handful; a tree far larger
// than that is damage, and refusing it keeps the walk short.
constexpr size_t kMaxSubDirectories = 64;

const util::Error kErrTiffShort = util::Error::New("tiff length < 8");
const util::Error kErrNotTiff = util::Error::New("not tiffBuf");
const util::Error kErrExifShort = util::Error::New("exif segment shorter than 6 bytes");

uint16_t Read16(std::span<const uint8_t> b, size_t off, ByteOrder order) {
  if (order == ByteOrder::kBigEndian) return static_cast<uint16_t>((b[off] << 8) | b[off + 1]);
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

uint32_t Read32(std::span<const uint8_t> b, size_t off, ByteOrder order) {
  uint32_t v0 = b[off], v1 = b[off + 1], v2 = b[off + 2], v3 = b[off + 3];
  if (order == ByteOrder::kBigEndian) return (v0 << 24) | (v1 << 16) | (v2 << 8) | v3;
  return v0 | (v1 << 8) | (v2 << 16) | (v3 << 24);
}

void Write32(std::span<uint8_t> b, size_t off, uint32_t v, ByteOrder order) {
  for (int i = 0; i < 4; ++i) {
    int shift = order == ByteOrder::kBigEndian ? 8 * (3 - i) : 8 * i;
    b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> shift);
  }
}

util::Error OutOfRange(std::string_view what, uint64_t need, size_t have) {
  return util::Error::New(fmt::format("{} needs {} bytes, {} available", what, need, have));
}

util::Error IfdOutOfBlock(uint32_t offset, size_t blockSize) {
  return util::Error::New(
      fmt::format("tiff: IFD at offset {} is out of the block of {} bytes", offset, blockSize));
}

util::Error IfdDamaged(uint32_t offset, const util::Error& err) {
  return util::Error::New(
      fmt::format("tiff: IFD at offset {} reaches out of the block: {}", offset, err.Text()));
}

// Bytes per value of a TIFF field type; 0 for a type this reader does not know.
uint64_t TypeSize(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3:
    case 8:
      return 2;  // SHORT, SSHORT
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;  // LONG, SLONG, FLOAT, IFD
    case 5:
    case 10:
    case 12:
      return 8;  // RATIONAL, SRATIONAL, DOUBLE
    default:
      return 0;
  }
}

// Tags whose values are offsets of further directories: EXIF, GPS, interoperability, SubIFDs.
bool IsDirectoryPointer(uint16_t tag) {
  return tag == 0x8769 || tag == 0x8825 || tag == 0xA005 || tag == 0x014A;
}

// Finds the end of everything that IFD0 uses: its entries and next-IFD field, every value
// stored outside an entry, and the same for each directory that IFD0 points to, recursively.
// Anything that cannot be read is counted as reaching its furthest possible byte, so a damaged
// tree never lets the cut take live data.
class LiveExtent {
 public:
  LiveExtent(std::span<const uint8_t> tiff, ByteOrder order) : tiff_(tiff), order_(order) {}

  // The first offset behind all data of the directory at `offset` and its subtree.
  uint64_t Of(uint32_t offset) {
    Visit(offset);
    return end_;
  }

 private:
  void Extend(uint64_t end) { end_ = std::max(end_, end); }

  void Visit(uint32_t offset) {
    if (std::find(seen_.begin(), seen_.end(), offset) != seen_.end()) return;
    if (seen_.size() >= kMaxSubDirectories) {
      Extend(UINT64_MAX);
      return;
    }
    seen_.push_back(offset);
    if (uint64_t{offset} + 2 > tiff_.size()) {
      Extend(uint64_t{offset} + 2);
      return;
    }
    uint16_t count = Read16(tiff_, offset, order_);
    uint64_t entriesEnd = uint64_t{offset} + 2 + 12 * uint64_t{count};
    Extend(entriesEnd + 4);
    if (entriesEnd > tiff_.size()) return;
    for (uint16_t i = 0; i < count; ++i) {
      size_t entry = offset + 2 + 12 * size_t{i};
      uint16_t tag = Read16(tiff_, entry, order_);
      uint16_t type = Read16(tiff_, entry + 2, order_);
      uint32_t n = Read32(tiff_, entry + 4, order_);
      uint64_t size = TypeSize(type) * uint64_t{n};
      uint32_t valueOffset = Read32(tiff_, entry + 8, order_);
      if (size > 4) Extend(uint64_t{valueOffset} + size);
      if (!IsDirectoryPointer(tag) || TypeSize(type) != 4 || n == 0) continue;
      if (n == 1) {
        Visit(valueOffset);
        continue;
      }
      for (uint32_t k = 0; k < n && seen_.size() < kMaxSubDirectories; ++k) {
        uint64_t at = uint64_t{valueOffset} + 4 * uint64_t{k};
        if (at + 4 > tiff_.size()) break;  // already counted as the value's extent
        Visit(Read32(tiff_, static_cast<size_t>(at), order_));
      }
    }
  }

  std::span<const uint8_t> tiff_;
  ByteOrder order_;
  std::vector<uint32_t> seen_;
  uint64_t end_ = 0;
};

}  // namespace

void IFD::SetNextIfdOffset(uint32_t offset) {
  if (size_t{EndPosition} + 4 > raw.size()) return;  // only a parsed IFD has the field
  Write32(raw, EndPosition, offset, order);
}

util::Result<IFD> parseIFD(std::span<uint8_t> ifdBuff, ByteOrder order) {
  if (ifdBuff.size() < 2) return {{}, OutOfRange("IFD entry count", 2, ifdBuff.size())};
  IFD ifd;
  ifd.TagCount = Read16(ifdBuff, 0, order);
  ifd.EndPosition = 2 + 12 * uint32_t{ifd.TagCount};
  if (uint64_t{ifd.EndPosition} + 4 > ifdBuff.size()) {
    return {{},
            OutOfRange("IFD entries and next-IFD field", uint64_t{ifd.EndPosition} + 4,
                       ifdBuff.size())};
  }
  ifd.NextIfdOffset = Read32(ifdBuff, ifd.EndPosition, order);
  if (ifd.NextIfdOffset > ifdBuff.size()) ifd.NextIfdOffset = 0;
  ifd.Data = ifdBuff.first(ifd.NextIfdOffset);
  ifd.raw = ifdBuff;
  ifd.order = order;
  return {ifd, {}};
}

util::Result<std::optional<IFD>> nextIFD(std::span<uint8_t> tiffBuf, const IFD& cur,
                                         ByteOrder order) {
  uint32_t offset = cur.NextIfdOffset;
  if (offset == 0) return {std::nullopt, {}};
  if (offset > tiffBuf.size()) return {std::nullopt, IfdOutOfBlock(offset, tiffBuf.size())};
  auto [ifd, err] = parseIFD(tiffBuf.subspan(offset), order);
  if (err) return {std::nullopt, IfdDamaged(offset, err)};
  return {ifd, {}};
}

util::Result<Tiff> parseTiff(std::span<uint8_t> tiffBuf) {
  if (tiffBuf.size() < 8) return {{}, kErrTiffShort};
  Tiff tiff;
  tiff.raw = tiffBuf;
  tiff.Order =
      tiffBuf[0] == 'M' && tiffBuf[1] == 'M' ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian;
  if (Read16(tiffBuf, 2, tiff.Order) != 42) return {{}, kErrNotTiff};
  uint32_t first = Read32(tiffBuf, 4, tiff.Order);
  if (first > tiffBuf.size()) return {{}, IfdOutOfBlock(first, tiffBuf.size())};
  auto [ifd0, err] = parseIFD(tiffBuf.subspan(first), tiff.Order);
  if (err) return {{}, IfdDamaged(first, err)};
  std::vector<uint32_t> offsets = {first};
  tiff.Ifds.push_back(ifd0);
  for (;;) {
    const IFD& cur = tiff.Ifds.back();
    uint32_t next = cur.NextIfdOffset;
    if (next == 0) break;
    if (std::find(offsets.begin(), offsets.end(), next) != offsets.end()) {
      return {{}, util::Error::New(fmt::format("tiff: IFD chain loops back to offset {}", next))};
    }
    if (tiff.Ifds.size() >= kMaxChainLength) {
      return {{}, util::Error::New(fmt::format("tiff: IFD chain longer than {}", kMaxChainLength))};
    }
    auto [ifd, nerr] = nextIFD(tiffBuf, cur, tiff.Order);
    if (nerr) return {{}, nerr};
    offsets.push_back(next);
    tiff.Ifds.push_back(*ifd);
  }
  return {std::move(tiff), {}};
}

util::Error StripThumbnail(JPGChunks& chunks) {
  for (const std::unique_ptr<JPGChunk>& chunk : chunks.Chunks) {
    std::optional<APP1> app1 = chunk->App1();
    if (!app1 || app1->Key != "Exif") continue;
    util::Print("get exif {}", chunk->Length());
    std::span<uint8_t> payload = chunk->Data();
    if (payload.size() < kExifHeaderSize) return kErrExifShort;
    auto [tiff, err] = parseTiff(payload.subspan(kExifHeaderSize));
    if (err) return err;
    if (tiff.Ifds.size() < 2) return {};
    IFD& ifd0 = tiff.Ifds[0];
    uint32_t ifd1 = ifd0.NextIfdOffset;
    uint32_t ifd0Offset = static_cast<uint32_t>(tiff.raw.size() - ifd0.raw.size());
    uint64_t liveEnd = LiveExtent(tiff.raw, tiff.Order).Of(ifd0Offset);
    if (ifd1 < liveEnd) {
      return util::Error::New(fmt::format(
          "exif: IFD1 at offset {} lies before the end of data that IFD0 uses ({}); not cut", ifd1,
          liveEnd));
    }
    ifd0.SetNextIfdOffset(0);
    chunk->TruncateData(kExifHeaderSize + ifd1);
    util::Print("get exif after {}", chunk->Length());
  }
  return {};
}

util::Error JPGChunks::StripThumbnail() { return format::StripThumbnail(*this); }

}  // namespace core::format
