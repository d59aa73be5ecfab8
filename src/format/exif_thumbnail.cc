#include "format/exif_thumbnail.h"

#include <fmt/format.h>

#include <algorithm>

#include "format/format_errors.h"
#include "format/tiff_ifd.h"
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

constexpr FormatError kErrTiffShort = FormatError::Named("kErrTiffShort");
constexpr FormatError kErrNotTiff = FormatError::Named("kErrNotTiff");
constexpr FormatError kErrExifShort = FormatError::Named("kErrExifShort");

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

// Data whose bytes hold offsets of their own in a layout this code does not read (a MakerNote,
// DNG private data): it keeps its meaning only where it stays.
bool HoldsOwnOffsets(uint16_t tag) { return tag == 0x927C || tag == 0xC634; }

// Tags whose values point at image data by offset (strips, tiles, a JPEG preview): in the
// directories that stay, their targets are unknown to a rebuild.
bool PointsAtImageData(uint16_t tag) { return tag == 0x0111 || tag == 0x0144 || tag == 0x0201; }

constexpr uint16_t kPreviewOffsetTag = 0x0201;
constexpr uint16_t kPreviewLengthTag = 0x0202;

// Byte positions [begin, end) in the block.
struct Range {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// A 4-byte field at `at` that holds the offset `value`.
struct OffsetField {
  uint64_t at = 0;
  uint32_t value = 0;
};

// Everything a walk of directory trees found: what each structure occupies, and the fields
// that a rebuild must rewrite.
struct TreeMap {
  std::vector<Range> directories;  // entry count, entries and next-IFD field
  std::vector<Range> values;       // data stored outside the entries
  std::vector<Range> offsetLists;  // values that are lists of directory offsets
  std::vector<Range> pinned;       // values that hold offsets of their own
  std::vector<Range> previews;     // preview bytes named by IFD1-style offset and length tags
  std::vector<OffsetField> fields;
  std::vector<uint32_t> seen;
  // A directory, value or list reaches out of the block, or the tree is larger than the cap.
  bool damaged = false;
  // An entry whose offsets this code cannot rewrite: a tag pointing at image data, or a type
  // of unknown size whose value field may be an offset.
  std::optional<uint16_t> opaqueTag;
};

// Reads directory trees into a TreeMap. Nothing outside the block is read.
class TreeWalk {
 public:
  TreeWalk(std::span<const uint8_t> tiff, ByteOrder order, TreeMap& map)
      : tiff_(tiff), order_(order), map_(map) {}

  void Directory(uint32_t offset) {
    if (Contains(map_.seen, offset)) return;
    if (map_.seen.size() >= kMaxSubDirectories) {
      map_.damaged = true;
      return;
    }
    map_.seen.push_back(offset);
    if (!InBlock(offset, uint64_t{offset} + 2)) return;
    const uint16_t count = IfdEntryCount(tiff_, offset, order_).value_or(0);
    const uint64_t end = uint64_t{offset} + IfdNextFieldAt(count) + 4;
    if (!InBlock(offset, end)) return;
    map_.directories.push_back({offset, end});
    std::optional<uint32_t> previewOffset, previewLength;
    for (uint16_t i = 0; i < count; ++i) {
      const IfdEntry e = ReadIfdEntry(tiff_, offset, i, order_).value_or(IfdEntry{});
      if (e.tag == kPreviewOffsetTag) previewOffset = e.value;
      if (e.tag == kPreviewLengthTag) previewLength = e.value;
      Entry(e);
    }
    if (previewOffset && previewLength) {
      uint64_t stop = std::min<uint64_t>(uint64_t{*previewOffset} + *previewLength, tiff_.size());
      if (*previewOffset < stop) map_.previews.push_back({*previewOffset, stop});
    }
  }

 private:
  static bool Contains(const std::vector<uint32_t>& v, uint32_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  }

  bool InBlock(uint64_t begin, uint64_t end) {
    if (begin <= end && end <= tiff_.size()) return true;
    map_.damaged = true;
    return false;
  }

  // Every entry lies inside the block: Directory checked the whole directory first.
  void Entry(const IfdEntry& e) {
    const size_t at = e.at;
    const uint16_t tag = e.tag;
    const uint32_t n = e.count;
    const uint32_t field = e.value;
    uint64_t unit = TypeSize(e.type);
    if ((unit == 0 && n != 0) || PointsAtImageData(tag)) map_.opaqueTag = tag;
    uint64_t size = unit * uint64_t{n};
    bool pointer = IsDirectoryPointer(tag) && unit == 4 && n != 0;
    if (size > 4) {
      if (!InBlock(field, uint64_t{field} + size)) return;
      (pointer ? map_.offsetLists : map_.values).push_back({field, field + size});
      map_.fields.push_back({at + 8, field});
      if (HoldsOwnOffsets(tag)) map_.pinned.push_back({field, field + size});
    }
    if (!pointer) return;
    if (n == 1) {
      map_.fields.push_back({at + 8, field});
      Directory(field);
      return;
    }
    for (uint32_t k = 0; k < n && !map_.damaged; ++k) {
      size_t elem = field + 4 * size_t{k};
      uint32_t target = Read32(tiff_, elem, order_).value_or(0);
      map_.fields.push_back({elem, target});
      Directory(target);
    }
  }

  std::span<const uint8_t> tiff_;
  ByteOrder order_;
  TreeMap& map_;
};

void Append(std::vector<Range>& to, const std::vector<Range>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Sorted, with touching and overlapping ranges joined and empty ones dropped.
std::vector<Range> Merge(std::vector<Range> r) {
  std::sort(r.begin(), r.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<Range> out;
  for (const Range& x : r) {
    if (x.begin >= x.end) continue;
    if (!out.empty() && x.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, x.end);
    } else {
      out.push_back(x);
    }
  }
  return out;
}

// The bytes of merged `a` that no range of merged `b` covers.
std::vector<Range> Subtract(const std::vector<Range>& a, const std::vector<Range>& b) {
  std::vector<Range> out;
  size_t j = 0;
  for (Range x : a) {
    while (j < b.size() && b[j].end <= x.begin) ++j;
    for (size_t k = j; k < b.size() && b[k].begin < x.end; ++k) {
      if (b[k].begin > x.begin) out.push_back({x.begin, b[k].begin});
      x.begin = std::max(x.begin, b[k].end);
    }
    if (x.begin < x.end) out.push_back(x);
  }
  return out;
}

// Whether any range of `written` shares a byte with any other range of `written` or `others`.
// The rebuild writes into the first kind, so nothing else may live there.
bool WrittenOverlaps(const std::vector<Range>& written, const std::vector<Range>& others) {
  struct Item {
    Range r;
    bool written;
  };
  std::vector<Item> all;
  all.reserve(written.size() + others.size());
  for (const Range& r : written) all.push_back({r, true});
  for (const Range& r : others) all.push_back({r, false});
  std::sort(all.begin(), all.end(),
            [](const Item& a, const Item& b) { return a.r.begin < b.r.begin; });
  uint64_t endAll = 0, endWritten = 0;
  for (const Item& it : all) {
    if (it.r.begin >= it.r.end) continue;
    if (it.r.begin < endWritten || (it.written && it.r.begin < endAll)) return true;
    endAll = std::max(endAll, it.r.end);
    if (it.written) endWritten = std::max(endWritten, it.r.end);
  }
  return false;
}

// Positions in a block with the ranges `removed` (merged) taken out.
class Shift {
 public:
  explicit Shift(const std::vector<Range>& removed) : removed_(removed) {
    uint64_t sum = 0;
    for (const Range& r : removed_) {
      sum += r.end - r.begin;
      before_.push_back(sum);
    }
  }
  // Where the byte at `pos`, which no removed range covers, lands.
  uint64_t operator()(uint64_t pos) const {
    auto it = std::upper_bound(removed_.begin(), removed_.end(), pos,
                               [](uint64_t p, const Range& r) { return p < r.end; });
    size_t k = static_cast<size_t>(it - removed_.begin());
    return k == 0 ? pos : pos - before_[k - 1];
  }

 private:
  const std::vector<Range>& removed_;
  std::vector<uint64_t> before_;
};

constexpr Range kHeader = {0, 8};

// The thumbnail removal planned for one block: a cut at IFD1 where everything that stays lies
// before it, else a rebuild that takes out the bytes only the IFD1 chain and the block's tail
// use and rewrites every offset of the directories that stay.
class ThumbnailCut {
 public:
  explicit ThumbnailCut(Tiff& tiff) : tiff_(tiff) {
    ifd0Offset_ = static_cast<uint32_t>(tiff.raw.size() - tiff.Ifds[0].raw.size());
    TreeWalk(tiff.raw, tiff.Order, live_).Directory(ifd0Offset_);
    for (size_t i = 1; i < tiff.Ifds.size(); ++i) {
      uint32_t at = static_cast<uint32_t>(tiff.raw.size() - tiff.Ifds[i].raw.size());
      TreeWalk(tiff.raw, tiff.Order, dead_).Directory(at);
    }
  }

  // The new length of the block, whose first bytes then hold the result; on an error the
  // block is unchanged.
  util::Result<size_t> Apply() {
    if (live_.damaged) return {0, OutOfBlock()};
    std::vector<Range> written = {kHeader};
    Append(written, live_.directories);
    Append(written, live_.offsetLists);
    Append(written, dead_.directories);
    if (WrittenOverlaps(written, live_.values)) {
      return {0, util::Error::New("exif: a directory overlaps the header or other data of the "
                                  "block; not cut")};
    }
    std::vector<Range> live = {kHeader};
    Append(live, live_.directories);
    Append(live, live_.offsetLists);
    Append(live, live_.values);
    live = Merge(std::move(live));
    uint64_t liveEnd = live.back().end;
    uint32_t ifd1 = tiff_.Ifds[0].NextIfdOffset;
    if (ifd1 >= liveEnd) {
      tiff_.Ifds[0].SetNextIfdOffset(0);
      return {ifd1, {}};
    }
    return Rebuild(live, liveEnd);
  }

 private:
  util::Error OutOfBlock() const {
    return util::Error::New(fmt::format(
        "exif: IFD1 at offset {} is not cut: data that IFD0 uses reaches out of the block "
        "of {} bytes",
        tiff_.Ifds[0].NextIfdOffset, tiff_.raw.size()));
  }

  util::Result<size_t> Rebuild(const std::vector<Range>& live, uint64_t liveEnd) {
    if (live_.opaqueTag) {
      return {0, util::Error::New(fmt::format(
                     "exif: tag {:#06x} holds offsets that cannot be rewritten; IFD1 not cut",
                     *live_.opaqueTag))};
    }
    std::vector<Range> dead = {{liveEnd, tiff_.raw.size()}};
    Append(dead, dead_.directories);
    Append(dead, dead_.values);
    Append(dead, dead_.offsetLists);
    Append(dead, dead_.previews);
    std::vector<Range> removed = Subtract(Merge(std::move(dead)), live);
    for (const Range& p : live_.pinned) {
      if (!removed.empty() && removed.front().begin < p.begin) {
        return {0, util::Error::New(fmt::format(
                       "exif: data at offset {} holds offsets of its own and would move; IFD1 "
                       "not cut",
                       p.begin))};
      }
    }
    std::span<uint8_t> block = tiff_.raw;
    std::vector<uint8_t> out;
    out.reserve(block.size());
    uint64_t from = 0;
    for (const Range& r : removed) {
      out.insert(out.end(), block.begin() + from, block.begin() + r.begin);
      from = r.end;
    }
    out.insert(out.end(), block.begin() + from, block.end());
    Shift shift(removed);
    Write32(out, 4, static_cast<uint32_t>(shift(ifd0Offset_)), tiff_.Order);
    for (const OffsetField& f : live_.fields) {
      Write32(out, shift(f.at), static_cast<uint32_t>(shift(f.value)), tiff_.Order);
    }
    Write32(out, shift(ifd0Offset_ + uint64_t{tiff_.Ifds[0].EndPosition}), 0, tiff_.Order);
    std::copy(out.begin(), out.end(), block.begin());
    return {out.size(), {}};
  }

  Tiff& tiff_;
  uint32_t ifd0Offset_ = 0;
  TreeMap live_, dead_;
};

}  // namespace

void IFD::SetNextIfdOffset(uint32_t offset) {
  if (size_t{EndPosition} + 4 > raw.size()) return;  // only a parsed IFD has the field
  Write32(raw, EndPosition, offset, order);
}

namespace internal {

util::Result<IFD> parseIFD(std::span<uint8_t> ifdBuff, ByteOrder order) {
  if (ifdBuff.size() < 2) return {{}, OutOfRange("IFD entry count", 2, ifdBuff.size())};
  IFD ifd;
  ifd.TagCount = IfdEntryCount(ifdBuff, 0, order).value_or(0);
  ifd.EndPosition = static_cast<uint32_t>(IfdNextFieldAt(ifd.TagCount));
  if (uint64_t{ifd.EndPosition} + 4 > ifdBuff.size()) {
    return {{},
            OutOfRange("IFD entries and next-IFD field", uint64_t{ifd.EndPosition} + 4,
                       ifdBuff.size())};
  }
  ifd.NextIfdOffset = Read32(ifdBuff, ifd.EndPosition, order).value_or(0);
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

}  // namespace internal

util::Result<Tiff> parseTiff(std::span<uint8_t> tiffBuf) {
  if (tiffBuf.size() < 8) return {{}, kErrTiffShort};
  Tiff tiff;
  tiff.raw = tiffBuf;
  tiff.Order = TiffByteOrder(tiffBuf);
  if (TiffMagic(tiffBuf, tiff.Order) != 42) return {{}, kErrNotTiff};
  uint32_t first = TiffFirstIfd(tiffBuf, tiff.Order).value_or(0);
  if (first > tiffBuf.size()) return {{}, IfdOutOfBlock(first, tiffBuf.size())};
  auto [ifd0, err] = internal::parseIFD(tiffBuf.subspan(first), tiff.Order);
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
    auto [ifd, nerr] = internal::nextIFD(tiffBuf, cur, tiff.Order);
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
    auto [size, cerr] = ThumbnailCut(tiff).Apply();
    if (cerr) return cerr;
    chunk->TruncateData(kExifHeaderSize + size);
    util::Print("get exif after {}", chunk->Length());
  }
  return {};
}

util::Error JPGChunks::StripThumbnail() { return format::StripThumbnail(*this); }

}  // namespace core::format
