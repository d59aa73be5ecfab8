#include "format/jpg_chunks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/byte_order.h"
#include "util/log.h"

namespace core::format {

namespace {

constexpr uint8_t kMarkerApp1 = 0xE1;

// The first 20 bytes of the XMP namespace identifier up to and including the slash after the
// host; extended XMP segments begin with the same bytes.
constexpr std::string_view kXmpPrefix = "http://ns.adobe.com/";
static_assert(kXmpPrefix.size() == 20);

// A real head has a handful of segments; the cap keeps input made of millions of 4-byte
// segments from costing far more memory than its own size.
constexpr size_t kMaxSegments = 65536;

// Its text names the cap.
static_assert(kMaxSegments == 65536);
constexpr FormatError kErrTooManySegments = FormatError::Named("kErrTooManySegments");

}  // namespace

// Reads segments from a source of stable views; a friend of the models it fills.
class ChunkParser {
 public:
  // Where the parser gets its bytes: views that stay valid for the life of the segment that
  // asks for them. Both sources behave as one read-and-move-back source.
  class Source {
   public:
    virtual ~Source() = default;
    // Up to n bytes, fewer only at the end of the input; ErrEndOfInput when none is left.
    virtual util::Result<std::span<uint8_t>> Take(size_t n, JPGChunk& owner) = 0;
    virtual util::Error Back(size_t n) = 0;
  };

  // Views into a buffer that outlives the segments (ParseJPGChunks).
  class BlobSource : public Source {
   public:
    explicit BlobSource(std::span<uint8_t> blob) : blob_(blob) {}
    util::Result<std::span<uint8_t>> Take(size_t n, JPGChunk&) override {
      if (pos_ >= blob_.size()) return {{}, ErrEndOfInput};
      size_t got = std::min(n, blob_.size() - pos_);
      std::span<uint8_t> view = blob_.subspan(pos_, got);
      pos_ += got;
      return {view, {}};
    }
    util::Error Back(size_t n) override {
      pos_ -= n;
      return {};
    }
    size_t pos() const { return pos_; }

   private:
    std::span<uint8_t> blob_;
    size_t pos_ = 0;
  };

  // Reads through a ReadSeeker into storage that the asking segment owns.
  class ReaderSource : public Source {
   public:
    explicit ReaderSource(ReadSeeker& r) : r_(r) {}
    util::Result<std::span<uint8_t>> Take(size_t n, JPGChunk& owner) override {
      std::vector<uint8_t> buf(n);
      auto [got, err] = r_.Read(buf);
      if (err) return {{}, err};
      buf.resize(got);
      owner.storage_.push_back(std::move(buf));
      return {owner.storage_.back(), {}};
    }
    util::Error Back(size_t n) override { return r_.Seek(-static_cast<int64_t>(n)); }

   private:
    ReadSeeker& r_;
  };

  static util::Result<std::unique_ptr<JPGChunk>> ReadSegment(Source& src) {
    auto chunk = std::make_unique<JPGChunk>();
    auto [mark, err] = src.Take(2, *chunk);
    if (err) return {nullptr, err};
    if (mark.size() < 2 || mark[0] != 0xFF || mark[1] == 0x00 || mark[1] == 0xFF) {
      if (util::Error back = src.Back(mark.size())) return {nullptr, back};
      return {nullptr, ErrInvalidChunkStart};
    }
    chunk->mark_ = mark;
    if (mark[1] == 0xD8 || mark[1] == 0xD9) return {std::move(chunk), {}};
    auto [length, lerr] = src.Take(2, *chunk);
    if (lerr) return {nullptr, lerr};
    if (length.size() < 2) return {nullptr, ErrEndOfInput};
    size_t value = ReadBE16(length, 0).value_or(0);
    if (value < 2) return {nullptr, ErrInvalidChunkLength};
    chunk->length_ = length;
    size_t need = value - 2;
    // An empty payload needs no read; a file ending right here then fails at the next marker.
    if (need > 0) {
      auto [data, derr] = src.Take(need, *chunk);
      if (derr) return {nullptr, derr};
      if (data.size() < need) {
        util::Print("data short, total {}, needed {}", data.size(), need);
        return {nullptr, ErrInvalidChunkStart};
      }
      chunk->data_ = data;
    }
    return {std::move(chunk), {}};
  }

  // Reads segments until none starts. Returns the error that ended the parse when it was not
  // ErrInvalidChunkStart.
  static util::Error ReadAll(Source& src, std::vector<std::unique_ptr<JPGChunk>>& out) {
    for (;;) {
      auto [chunk, err] = ReadSegment(src);
      if (err == ErrInvalidChunkStart) return {};
      if (err) return err;
      if (out.size() >= kMaxSegments) return kErrTooManySegments;
      out.push_back(std::move(chunk));
    }
  }

  static util::Result<JPGChunks> FromReader(ReadSeeker& r) {
    JPGChunks out;
    ReaderSource src(r);
    if (util::Error err = ReadAll(src, out.Chunks)) return {{}, err};
    out.r_ = &r;
    return {std::move(out), {}};
  }

  static util::Result<JPGChunks> FromBlob(std::vector<uint8_t> blob) {
    JPGChunks out;
    out.blob_ = std::move(blob);
    BlobSource src(out.blob_);
    if (util::Error err = ReadAll(src, out.Chunks)) return {{}, err};
    out.blob_pos_ = src.pos();
    return {std::move(out), {}};
  }
};

JPGChunk APP1::chunk() const {
  std::vector<uint8_t> payload;
  payload.reserve(Key.size() + 1 + Value.size());
  payload.insert(payload.end(), Key.begin(), Key.end());
  payload.push_back(0);
  payload.insert(payload.end(), Value.begin(), Value.end());
  JPGChunk c;
  c.SetType(kMarkerApp1);
  c.SetData(payload);
  return c;
}

void JPGChunk::SetType(uint8_t t) {
  if (mark_.size() == 2) {
    mark_[0] = 0xFF;
    mark_[1] = t;
    return;
  }
  std::vector<uint8_t> bytes;
  bytes.push_back(0xFF);
  bytes.push_back(t);
  bytes.insert(bytes.end(), length_.begin(), length_.end());
  bytes.insert(bytes.end(), data_.begin(), data_.end());
  size_t lengthSize = length_.size();
  std::vector<std::vector<uint8_t>> storage;
  storage.push_back(std::move(bytes));
  storage_ = std::move(storage);
  std::span<uint8_t> all(storage_.back());
  mark_ = all.first(2);
  length_ = all.subspan(2, lengthSize);
  data_ = all.subspan(2 + lengthSize);
}

void JPGChunk::SetData(std::span<const uint8_t> d) {
  // Built afresh before the old storage goes, since `d` may view it.
  std::vector<uint8_t> bytes;
  bytes.reserve(mark_.size() + 2 + d.size());
  bytes.insert(bytes.end(), mark_.begin(), mark_.end());
  size_t lengthSize = d.empty() ? 0 : 2;
  bytes.resize(mark_.size() + lengthSize);
  if (lengthSize)
    Write16(bytes, mark_.size(), static_cast<uint16_t>(d.size() + 2), ByteOrder::kBigEndian);
  bytes.insert(bytes.end(), d.begin(), d.end());
  size_t markSize = mark_.size();
  std::vector<std::vector<uint8_t>> storage;
  storage.push_back(std::move(bytes));
  storage_ = std::move(storage);
  std::span<uint8_t> all(storage_.back());
  mark_ = all.first(markSize);
  length_ = all.subspan(markSize, lengthSize);
  data_ = all.subspan(markSize + lengthSize);
}

void JPGChunk::TruncateData(size_t n) {
  data_ = data_.first(std::min(n, data_.size()));
  if (length_.size() == 2) {
    Write16(length_, 0, static_cast<uint16_t>(data_.size() + 2), ByteOrder::kBigEndian);
  } else {
    std::vector<uint8_t> copy(data_.begin(), data_.end());
    SetData(copy);
  }
}

void JPGChunk::AppendTo(std::vector<uint8_t>& out) const {
  out.insert(out.end(), mark_.begin(), mark_.end());
  out.insert(out.end(), length_.begin(), length_.end());
  out.insert(out.end(), data_.begin(), data_.end());
}

std::vector<uint8_t> JPGChunk::Bytes() const {
  std::vector<uint8_t> out;
  out.reserve(Length());
  AppendTo(out);
  return out;
}

std::string JPGChunk::String() const {
  std::string mark;
  for (uint8_t b : mark_) mark += fmt::format("{:02X}", b);
  auto head = data_.first(std::min<size_t>(20, data_.size()));
  return fmt::format("<{} {} [{}]>", mark, Length(), fmt::join(head, " "));
}

std::optional<APP1> JPGChunk::App1() const {
  if (Type() != kMarkerApp1) return std::nullopt;
  auto nul = std::find(data_.begin(), data_.end(), uint8_t{0});
  if (nul == data_.end()) return std::nullopt;
  size_t keySize = static_cast<size_t>(nul - data_.begin());
  return APP1{std::string(data_.begin(), nul), data_.subspan(keySize + 1)};
}

util::Result<std::unique_ptr<JPGChunk>> ParserJPGChunkFromReader(ReadSeeker& r) {
  ChunkParser::ReaderSource src(r);
  return ChunkParser::ReadSegment(src);
}

util::Result<JPGChunks> ParseJPGChunksFromReader(ReadSeeker& r) {
  return ChunkParser::FromReader(r);
}

util::Result<JPGChunks> ParseJPGChunks(std::vector<uint8_t> blob) {
  return ChunkParser::FromBlob(std::move(blob));
}

std::pair<JPGChunk*, int> JPGChunks::Next(
    const std::function<bool(const JPGChunk&)>& matches) const {
  for (size_t i = 0; i < Chunks.size(); ++i) {
    if (matches(*Chunks[i])) return {Chunks[i].get(), static_cast<int>(i)};
  }
  return {nullptr, -1};
}

std::vector<uint8_t> JPGChunks::Data() const {
  size_t total = 0;
  for (const auto& c : Chunks) total += c->Length();
  std::vector<uint8_t> out;
  out.reserve(total);
  for (const auto& c : Chunks) c->AppendTo(out);
  return out;
}

util::Result<std::vector<uint8_t>> JPGChunks::Bytes() {
  if (!left_) {
    if (r_ != nullptr) {
      // Read straight into the kept buffer; sized by the source's hint (one extra byte shows
      // the end without a second pass), growing geometrically when the hint falls short.
      std::vector<uint8_t> rest(r_->Remaining().value_or(64 * 1024 - 1) + 1);
      size_t used = 0;
      for (;;) {
        if (used == rest.size()) rest.resize(rest.size() * 2);
        auto [got, err] = r_->Read(std::span(rest).subspan(used));
        if (err == ErrEndOfInput) break;
        if (err) return {{}, err};
        used += got;
      }
      rest.resize(used);
      left_storage_ = std::move(rest);
      left_ = std::span<const uint8_t>(left_storage_);
    } else {
      left_ = std::span<const uint8_t>(blob_).subspan(std::min(blob_pos_, blob_.size()));
    }
  }
  size_t total = left_->size();
  for (const auto& c : Chunks) total += c->Length();
  std::vector<uint8_t> out;
  out.reserve(total);
  for (const auto& c : Chunks) c->AppendTo(out);
  out.insert(out.end(), left_->begin(), left_->end());
  return {std::move(out), {}};
}

JPGChunk* JPGChunks::GetExif() const {
  return Next([](const JPGChunk& c) {
           auto app1 = c.App1();
           return app1 && app1->Key == "Exif";
         })
      .first;
}

std::pair<std::optional<APP1>, int> JPGChunks::GetFirstApp1() const {
  auto [chunk, index] = Next([](const JPGChunk& c) { return c.App1().has_value(); });
  if (chunk == nullptr) return {std::nullopt, -1};
  return {chunk->App1(), index};
}

void JPGChunks::SetFirstApp1(const APP1& app1) {
  // Built first: `app1` may view a segment of this very list.
  auto inserted = std::make_unique<JPGChunk>(app1.chunk());
  int index = GetFirstApp1().second;
  if (index <= 0) index = 1;
  size_t at = std::min(static_cast<size_t>(index), Chunks.size());
  Chunks.insert(Chunks.begin() + static_cast<ptrdiff_t>(at), std::move(inserted));
}

bool IsXmpChunk(const JPGChunk& chunk) {
  auto d = chunk.Data();
  return chunk.Type() == kMarkerApp1 && d.size() >= kXmpPrefix.size() &&
         std::memcmp(d.data(), kXmpPrefix.data(), kXmpPrefix.size()) == 0;
}

void JPGChunks::StripXMP() {
  std::erase_if(Chunks, [](const std::unique_ptr<JPGChunk>& c) { return IsXmpChunk(*c); });
}

}  // namespace core::format
