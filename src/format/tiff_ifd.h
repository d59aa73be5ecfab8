// The TIFF structure an EXIF block is made of, read in place: the header (byte order, the 42,
// the offset of IFD0) and the fields of a directory (its entry count, its 12-byte entries and
// its next-IFD field). The one reader of these for the thumbnail cut, the EXIF carry and the
// orientation. Every read is checked against the block; offsets count from its first byte.
// Header-only and pure; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "format/byte_order.h"

namespace core::format {

inline constexpr size_t kTiffHeaderSize = 8;
inline constexpr size_t kIfdEntrySize = 12;

// "MM" is big-endian; any other two bytes are taken as little-endian. Needs 2 bytes.
inline ByteOrder TiffByteOrder(std::span<const uint8_t> tiff) {
  return tiff.size() >= 2 && tiff[0] == 'M' && tiff[1] == 'M' ? ByteOrder::kBigEndian
                                                              : ByteOrder::kLittleEndian;
}

// The number at offset 2 (42 in a TIFF block), or nullopt for a block under 4 bytes.
inline std::optional<uint16_t> TiffMagic(std::span<const uint8_t> tiff, ByteOrder order) {
  return Read16(tiff, 2, order);
}

// The offset of IFD0 from the header, or nullopt for a block under 8 bytes.
inline std::optional<uint32_t> TiffFirstIfd(std::span<const uint8_t> tiff, ByteOrder order) {
  return Read32(tiff, 4, order);
}

// Where the next-IFD field of a directory with `count` entries sits, from its start.
constexpr uint64_t IfdNextFieldAt(uint16_t count) { return 2 + kIfdEntrySize * uint64_t{count}; }

// One 12-byte entry: tag, field type, value count and the value field (the value itself when
// it fits in 4 bytes, else its offset). `at` is where the entry starts.
struct IfdEntry {
  size_t at = 0;
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;
};

// The entry count of the directory at `dir`, or nullopt when it does not fit.
inline std::optional<uint16_t> IfdEntryCount(std::span<const uint8_t> b, size_t dir,
                                             ByteOrder order) {
  return Read16(b, dir, order);
}

// Entry `index` of the directory at `dir`, or nullopt when it does not lie inside `b`.
inline std::optional<IfdEntry> ReadIfdEntry(std::span<const uint8_t> b, size_t dir, size_t index,
                                            ByteOrder order) {
  const uint64_t at = uint64_t{dir} + 2 + kIfdEntrySize * uint64_t{index};
  if (!FitsIn(b.size(), at, kIfdEntrySize)) return std::nullopt;
  const size_t p = static_cast<size_t>(at);
  return IfdEntry{p, Read16(b, p, order).value_or(0), Read16(b, p + 2, order).value_or(0),
                  Read32(b, p + 4, order).value_or(0), Read32(b, p + 8, order).value_or(0)};
}

}  // namespace core::format
