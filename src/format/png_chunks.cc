/*
 * Parses one PNG chunk into views over the caller's bytes, and lets it be edited, checked and
 * written out again. Edits set a dirty flag and leave the CRC for later: CRC() and RefreshCRC()
 * store a new one, while Bytes() computes one for its output only. The colour-profile test does
 * not build PNGChunk objects; it walks the file with WalkPngChunks.
 */
#include "format/png_chunks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "format/byte_order.h"
#include "format/png_layout.h"

namespace core::format {

namespace {

std::array<uint8_t, 4> BigEndian32(uint32_t v) {
  std::array<uint8_t, 4> out{};
  Write32(out, 0, v, ByteOrder::kBigEndian);
  return out;
}

// The data length of the chunk at the start of `raw`, or nullopt when `raw` cannot hold it.
// Computed in 64 bits, so a length near 2^32 cannot wrap the test.
std::optional<uint32_t> ChunkDataLength(std::span<const uint8_t> raw) {
  const std::optional<uint32_t> n = ReadBE32(raw, 0);
  if (!n) return std::nullopt;
  // The 12 covers the length, type and CRC fields, so 13 data bytes need 25 in all.
  if (raw.size() < uint64_t{12} + *n) return std::nullopt;
  return n;
}

uint32_t Crc32(std::span<const uint8_t> typ, std::span<const uint8_t> data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, typ.data(), static_cast<uInt>(typ.size()));
  // zlib takes lengths as uInt; feed the data in pieces so nothing is cut off.
  size_t done = 0;
  // Empty data must skip crc32: given a null pointer it returns its start value, and the type's
  // share would be lost.
  while (done < data.size()) {
    size_t piece = std::min<size_t>(data.size() - done, 1u << 30);
    crc = crc32(crc, data.data() + done, static_cast<uInt>(piece));
    done += piece;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

util::Result<PNGChunk> ParsePNGChunk(std::span<uint8_t> raw) {
  std::optional<uint32_t> n = ChunkDataLength(raw);
  if (!n) return {{}, ErrPNGChunkLength};
  PNGChunk c;
  c.dataLength_ = raw.subspan(0, 4);
  c.typ_ = raw.subspan(4, 4);
  c.data_ = raw.subspan(8, *n);
  // Widened before the addition, because 8 + n could wrap in 32 bits. With n = 13 the CRC starts
  // at 21.
  c.crc_ = raw.subspan(8 + size_t{*n}, 4);
  return {std::move(c), {}};
}

util::Error PNGChunk::SetType(std::span<const uint8_t> t) {
  if (t.size() > 4) return ErrPNGTypeTooLong;
  if (t.size() < 4) return ErrPNGTypeTooShort;
  if (typ_.size() != 4) {
    // A chunk that was never parsed has no type bytes to write into.
    ownType_.assign(t.begin(), t.end());
    // Now the view has 4 bytes, so a later SetType takes the in-place branch and writes into
    // ownType_.
    typ_ = ownType_;
  } else {
    std::copy(t.begin(), t.end(), typ_.begin());
  }
  dirty_ = true;
  return {};
}

void PNGChunk::SetData(std::span<const uint8_t> d) {
  std::vector<uint8_t> copy(d.begin(), d.end());  // `d` may view the old data
  ownData_ = std::move(copy);
  data_ = ownData_;
  std::array<uint8_t, 4> len = BigEndian32(static_cast<uint32_t>(ownData_.size()));
  ownLength_.assign(len.begin(), len.end());
  dataLength_ = ownLength_;
  dirty_ = true;
}

bool PNGChunk::IsValid() const {
  // A chunk that was never parsed has no CRC bytes and counts as invalid until one is computed.
  if (crc_.size() != 4) return false;
  return Crc32(typ_, data_) == ReadBE32(crc_, 0).value_or(0);
}

void PNGChunk::RefreshCRC() {
  std::array<uint8_t, 4> crc = BigEndian32(Crc32(typ_, data_));
  ownCrc_.assign(crc.begin(), crc.end());
  crc_ = ownCrc_;
}

std::span<const uint8_t> PNGChunk::CRC() {
  if (dirty_) {
    RefreshCRC();
    dirty_ = false;
  }
  return crc_;
}

std::vector<uint8_t> PNGChunk::Bytes() const {
  std::vector<uint8_t> out;
  out.reserve(Length());
  out.insert(out.end(), dataLength_.begin(), dataLength_.end());
  out.insert(out.end(), typ_.begin(), typ_.end());
  out.insert(out.end(), data_.begin(), data_.end());
  if (dirty_) {
    std::array<uint8_t, 4> crc = BigEndian32(Crc32(typ_, data_));
    out.insert(out.end(), crc.begin(), crc.end());
  } else {
    // A chunk that is not dirty keeps its stored CRC even when wrong, so an unedited chunk comes
    // out exactly as parsed.
    out.insert(out.end(), crc_.begin(), crc_.end());
  }
  return out;
}

std::string PNGChunk::String() const {
  return fmt::format("<{} {{{}}} [{}]>", TypeName(), data_.size(), fmt::join(data_, " "));
}

bool PNGExistColorProfile(std::span<const uint8_t> blob) {
  // Only the leading entries of the table count here, so moving a type across that boundary
  // changes the answer.
  const std::span<const char* const> profile =
      std::span(kPngColourChunks).first(kPngProfileChunkCount);
  bool found = false;
  WalkPngChunks(blob, [&](const PngChunkView& c) {
    found = std::any_of(profile.begin(), profile.end(),
                        [&](const char* type) { return c.type == type; });
    // `found` is overwritten for each chunk, so the walk has to end at the first hit or a later
    // IDAT would reset it.
    return !found;
  });
  return found;
}

}  // namespace core::format
