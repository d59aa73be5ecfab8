// Removal of the EXIF thumbnail (IFD1 and the preview behind it) from a JPEG's EXIF APP1
// segment without re-encoding. In the usual layout, where IFD1 lies behind everything IFD0 and
// its directories use, IFD0's next-IFD field is set to 0 and the payload is cut where IFD1
// began. Otherwise the TIFF block is rebuilt without IFD1's directory, its values and its
// preview: every other tag and its data are kept and every offset rewritten. Every read stays
// inside the TIFF block. A damaged tree, a directory that overlaps the header or other data, or
// data that would have to move but holds offsets of its own (a MakerNote) leaves the segment
// unchanged. Offsets count from the TIFF block's first byte.
//
// No state; the views belong to the thread that owns the segment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/byte_order.h"
#include "format/jpg_chunks.h"
#include "util/error.h"

namespace core::format {

// One image file directory.
struct IFD {
  uint16_t TagCount = 0;
  // 2 + 12 * TagCount: where the next-IFD field sits, counted from the IFD's start. Wider than
  // 16 bits so that a large count never wraps on a block longer than an APP1 segment can hold.
  uint32_t EndPosition = 0;
  // The next-IFD field as read, or 0 when it was greater than the bytes behind this IFD.
  uint32_t NextIfdOffset = 0;
  // The first NextIfdOffset bytes from the IFD's start.
  std::span<uint8_t> Data;
  // From the IFD's start to the end of the TIFF block; writing through it changes the segment.
  std::span<uint8_t> raw;
  ByteOrder order = ByteOrder::kLittleEndian;

  // Writes `offset` into the next-IFD field in place, in the block's byte order.
  void SetNextIfdOffset(uint32_t offset);
};

// One TIFF block: the IFD chain from IFD0 on, its byte order, and the whole block.
struct Tiff {
  std::vector<IFD> Ifds;
  ByteOrder Order = ByteOrder::kLittleEndian;
  std::span<uint8_t> raw;
};

// Parses the header and follows the IFD chain. Errors: "tiff length < 8", "not tiffBuf", an
// out-of-range text naming the access, or a loop text when the chain comes back to an IFD
// already read.
util::Result<Tiff> parseTiff(std::span<uint8_t> tiffBuf);

// Steps of parseTiff, declared here for their tests only.
namespace internal {

// Parses the IFD at the start of `ifdBuff` (the bytes from the IFD's start to the end of the
// block). Fails when the entries and the next-IFD field do not fit.
util::Result<IFD> parseIFD(std::span<uint8_t> ifdBuff, ByteOrder order);

// The IFD at `cur.NextIfdOffset`, or nullopt when that offset is 0.
util::Result<std::optional<IFD>> nextIFD(std::span<uint8_t> tiffBuf, const IFD& cur,
                                         ByteOrder order);

}  // namespace internal

// For each segment in order: an "Exif" APP1 segment prints "get exif <Length>", has its
// thumbnail removed (when it has an IFD1) and prints "get exif after <new Length>". Returns
// at the first EXIF segment that fails to parse or cannot be changed safely (payload under 6
// bytes, bad TIFF block, one of the layouts above), leaving that segment unchanged;
// returns without an error and without further changes at the first one without IFD1.
util::Error StripThumbnail(JPGChunks& chunks);

}  // namespace core::format
