// A byte-exact model of the head of a JPEG file: its marker segments in file order, plus the
// untouched trailing bytes from the first point where no further segment starts (normally the
// entropy-coded data after the first SOS header). Segments can be edited (XMP removal, EXIF
// thumbnail removal, APP1 insertion) and the file written back byte for byte.
//
// A JPGChunks and its segments belong to one thread at a time; nothing here locks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "format/format_errors.h"
#include "format/read_seeker.h"
#include "util/error.h"

namespace core::format {

// No further segment starts at the current position: the parse ends there without an error.
// Compared by identity, never by text. Text: "invalid chunk start".
inline constexpr FormatError ErrInvalidChunkStart = FormatError::Named("ErrInvalidChunkStart");
// A length field below 2 cannot count itself; the parse ends with this error.
// Text: "invalid chunk length".
inline constexpr FormatError ErrInvalidChunkLength = FormatError::Named("ErrInvalidChunkLength");

class JPGChunk;
class ChunkParser;  // the parser's internals, in jpg_chunks.cc

// The key/value view of an APP1 segment: Key is the data before its first NUL byte, Value
// all data after that NUL (further NULs included). Value shares the segment's bytes.
struct APP1 {
  std::string Key;
  std::span<uint8_t> Value;

  // A new APP1 segment: FF E1, big-endian length (2 + key + 1 + value, low 16 bits), the key,
  // one NUL, the value. The new segment owns a copy of the bytes.
  JPGChunk chunk() const;
};

// One marker segment: `mark` (2 bytes), `length` (2 bytes big-endian, counting itself and the
// data; empty for SOI and EOI) and `data`. The three parts are views, either into the buffer
// the segment was parsed from or into storage the segment owns after an edit that changes
// their size; an edit of the same size writes through the view. Move-only, since the views
// may point into the segment's own storage.
class JPGChunk {
 public:
  JPGChunk() = default;
  // A segment over caller-owned views (they must outlive it).
  JPGChunk(std::span<uint8_t> mark, std::span<uint8_t> length, std::span<uint8_t> data)
      : mark_(mark), length_(length), data_(data) {}
  JPGChunk(JPGChunk&&) = default;
  JPGChunk& operator=(JPGChunk&&) = default;
  JPGChunk(const JPGChunk&) = delete;
  JPGChunk& operator=(const JPGChunk&) = delete;

  // The second marker byte; 0 when the marker holds fewer than 2 bytes.
  uint8_t Type() const { return mark_.size() < 2 ? 0 : mark_[1]; }
  // The marker becomes FF, t.
  void SetType(uint8_t t);
  std::span<uint8_t> Data() const { return data_; }
  // The payload becomes a copy of `d`; the length field becomes empty when `d` is empty, else
  // the big-endian (d.size() + 2) kept to its low 16 bits.
  void SetData(std::span<const uint8_t> d);
  // Size of the whole segment in the file: length field + payload + 2.
  uint32_t Length() const { return static_cast<uint32_t>(length_.size() + data_.size() + 2); }
  // mark, length and data joined.
  std::vector<uint8_t> Bytes() const;
  // Appends the segment's bytes to `out`.
  void AppendTo(std::vector<uint8_t>& out) const;
  // "<FFE1 1008 [69 120 105 102 0 0 ...]>": marker in upper-case hex, Length, the first 20
  // payload bytes in decimal.
  std::string String() const;
  // The APP1 view: only when Type() is E1 and the payload holds a NUL byte.
  std::optional<APP1> App1() const;

  std::span<uint8_t> mark() const { return mark_; }
  std::span<uint8_t> length() const { return length_; }
  // Shortens the payload view to its first `n` bytes (n <= Data().size()) and sets the length
  // field to match. Nothing is copied.
  void TruncateData(size_t n);

 private:
  friend class ChunkParser;
  std::span<uint8_t> mark_, length_, data_;
  // Bytes this segment owns (built segments, replaced payloads, segments read from a stream).
  std::vector<std::vector<uint8_t>> storage_;
};

// Reads one segment from `r` (see ParseJPGChunksFromReader for the rules). The segment owns
// its bytes. On a short payload prints "data short, total %v, needed %v" and returns
// ErrInvalidChunkStart without moving the source back.
util::Result<std::unique_ptr<JPGChunk>> ParserJPGChunkFromReader(ReadSeeker& r);

// Whether `chunk` is an XMP segment: APP1 whose payload begins with the 20-byte XMP namespace
// prefix (standard and extended XMP).
bool IsXmpChunk(const JPGChunk& chunk);

// A parsed JPEG file: the segments in file order and the trailing bytes.
class JPGChunks {
 public:
  JPGChunks() = default;
  JPGChunks(JPGChunks&&) = default;
  JPGChunks& operator=(JPGChunks&&) = default;
  JPGChunks(const JPGChunks&) = delete;
  JPGChunks& operator=(const JPGChunks&) = delete;

  // The segments; an edit through the list changes the segment object itself, and the objects
  // stay where they are when the list is rebuilt.
  std::vector<std::unique_ptr<JPGChunk>> Chunks;

  // The first segment that passes `matches` and its index; {nullptr, -1} when none does.
  std::pair<JPGChunk*, int> Next(const std::function<bool(const JPGChunk&)>& matches) const;
  // The Bytes of all segments joined, in list order.
  std::vector<uint8_t> Data() const;
  // The whole file: Data() and the trailing bytes. The first call reads the trailing bytes
  // from the source (a read error is returned and nothing else); later calls reuse them.
  util::Result<std::vector<uint8_t>> Bytes();
  // The first segment whose APP1 key is exactly "Exif", or nullptr.
  JPGChunk* GetExif() const;
  // The APP1 view of the first segment that has one, and its index; {nullopt, -1} if none.
  std::pair<std::optional<APP1>, int> GetFirstApp1() const;
  // Inserts a segment built from `app1` before the first APP1 segment, or at index 1 when there
  // is none or it is at index 0. An empty list gets the segment appended. Nothing is removed.
  void SetFirstApp1(const APP1& app1);
  // Removes every APP1 segment whose payload begins with the 20-byte XMP namespace prefix
  // (standard and extended XMP); keeps the order of the rest.
  void StripXMP();
  // Removes the EXIF thumbnail (IFD1 and what follows it) from the EXIF segment; see
  // format/exif_thumbnail.h for the rules and errors.
  util::Error StripThumbnail();

  // The trailing bytes, once Bytes() has read them (empty before).
  std::span<const uint8_t> left() const { return left_ ? *left_ : std::span<const uint8_t>(); }

 private:
  friend class ChunkParser;

  // ParseJPGChunks: the whole file, which the segments and the trailing bytes view.
  std::vector<uint8_t> blob_;
  size_t blob_pos_ = 0;
  // ParseJPGChunksFromReader: the source, positioned at the first trailing byte.
  ReadSeeker* r_ = nullptr;
  std::vector<uint8_t> left_storage_;
  std::optional<std::span<const uint8_t>> left_;
};

// Parses segments from `r` until none starts (ErrInvalidChunkStart ends the parse without an
// error) and keeps `r`, which must stay open and unmoved until the first Bytes(). Any other
// error (end of input right after a segment or inside a length field, a length field below 2,
// a read error) fails the parse; callers then discard the result.
util::Result<JPGChunks> ParseJPGChunksFromReader(ReadSeeker& r);

// The same as ParseJPGChunksFromReader over a source reading `blob`; the result keeps the blob
// and its segments and trailing bytes are views into it (nothing is copied).
util::Result<JPGChunks> ParseJPGChunks(std::vector<uint8_t> blob);

}  // namespace core::format
