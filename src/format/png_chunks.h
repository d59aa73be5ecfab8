// A byte-level model of one PNG chunk (4 length bytes big-endian, 4 type bytes, the data, a
// CRC-32 of type and data) and the colour-profile test built on it.
//
// No shared state: both functions may run on any number of threads; a PNGChunk belongs to one
// thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/format_errors.h"
#include "util/error.h"

namespace core::format {

// Texts of the errors: "LEN ERROR", "type too long", "type too short".
inline constexpr FormatError ErrPNGChunkLength = FormatError::Named("ErrPNGChunkLength");
inline constexpr FormatError ErrPNGTypeTooLong = FormatError::Named("ErrPNGTypeTooLong");
inline constexpr FormatError ErrPNGTypeTooShort = FormatError::Named("ErrPNGTypeTooShort");

// One chunk. A parsed chunk's parts are views into the parsed bytes, valid only as long as
// those bytes are; SetType writes the type in place (an unparsed chunk gets its own), while
// SetData, RefreshCRC and CRC put the new bytes into storage the chunk owns. Move-only, since views
// may point into that storage.
class PNGChunk {
 public:
  PNGChunk() = default;
  PNGChunk(PNGChunk&&) = default;
  PNGChunk& operator=(PNGChunk&&) = default;
  PNGChunk(const PNGChunk&) = delete;
  PNGChunk& operator=(const PNGChunk&) = delete;

  // Size of the chunk in the file: data length + 12.
  uint32_t Length() const { return static_cast<uint32_t>(data_.size() + 12); }
  std::string TypeName() const { return std::string(typ_.begin(), typ_.end()); }
  std::span<uint8_t> Data() const { return data_; }
  // Replaces the type and marks the chunk dirty; a type of other than 4 bytes fails with
  // "type too long" or "type too short" and changes nothing.
  util::Error SetType(std::span<const uint8_t> t);
  // Replaces the data with a copy of `d`, sets the length bytes and marks the chunk dirty.
  void SetData(std::span<const uint8_t> d);
  bool IsDirty() const { return dirty_; }
  // True when the CRC-32 of type and data equals the stored CRC.
  bool IsValid() const;
  // Computes the CRC-32 of type and data and stores it as 4 new big-endian bytes; the dirty
  // flag is left as it is.
  void RefreshCRC();
  // When dirty, refreshes the CRC and clears the flag; then the 4 CRC bytes.
  std::span<const uint8_t> CRC();
  // The chunk in file layout. A dirty chunk is written with a fresh CRC, but its stored CRC and
  // dirty flag stay unchanged.
  std::vector<uint8_t> Bytes() const;
  // "<IHDR {13} [0 0 0 32 ...]>": type, data length, all data bytes in decimal.
  std::string String() const;

 private:
  friend util::Result<PNGChunk> ParsePNGChunk(std::span<uint8_t> raw);
  std::span<uint8_t> dataLength_, data_, crc_, typ_;
  bool dirty_ = false;
  std::vector<uint8_t> ownLength_, ownType_, ownData_, ownCrc_;
};

// The chunk at the start of `raw`; "LEN ERROR" when fewer than 4 bytes, or fewer than 12 + n
// bytes (n the big-endian data length) are given. The CRC is not verified.
util::Result<PNGChunk> ParsePNGChunk(std::span<uint8_t> raw);

// True when a chunk of type "sRGB", "gAMA" or "iCCP" comes before the first chunk that does not
// parse. The scan starts at offset 8 without looking at the signature, goes on past IEND while
// bytes remain, and never verifies CRCs.
bool PNGExistColorProfile(std::span<const uint8_t> blob);

}  // namespace core::format
