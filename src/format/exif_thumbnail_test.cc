/*
 * Builds TIFF blocks byte by byte, wraps them in a small JPEG, removes the thumbnail and checks
 * the resulting bytes, the printed lines and the error text. TiffBuilder lays out the block,
 * JpegWithExif puts it into an APP1 segment, and Strip runs the removal and keeps the file from
 * before and after. The layouts steer the code into its different outcomes: a plain cut at IFD1,
 * nothing to do, a refusal that leaves the file as it was, or a rebuild that moves data. Rebuilt
 * blocks and the corpus files are also read with libexif, so that the result does not rest on this
 * project's own reader alone.
 */
#include "format/exif_thumbnail.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "testing/byte_builders.h"
#include "testing/file_text.h"
#include "testing/output_capture.h"

namespace core::format {
namespace {

using testing::bytes::Bytes;
using testing::bytes::Cat;
using testing::bytes::Filler;
using testing::bytes::Marker;
using testing::bytes::Of;
using testing::bytes::Segment;

// The explicit length of 6 keeps the two NULs; a view made from the bare literal would end at the
// first one.
const Bytes kExifHeader = Of(std::string_view("Exif\0\0", 6));

// An IFD entry as TiffBuilder writes it. `value` is the raw 4-byte field, written as one 32-bit
// number: the data itself, or an offset from the block's start for larger data and for directory
// pointers.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// A TIFF block of a given size filled with counting bytes, with IFDs written where asked.
class TiffBuilder {
 public:
  // Writes the 8-byte header over the filler. The size is fixed from here on and the Put methods
  // do not check it, so it must cover everything a test places.
  TiffBuilder(ByteOrder order, size_t size, uint32_t ifd0) : order_(order), buf_(Filler(size)) {
    buf_[0] = buf_[1] = order == ByteOrder::kBigEndian ? 'M' : 'I';
    Put16(2, 42);
    Put32(4, ifd0);
  }
  // Writes 2 + 12 * n + 4 bytes at `at`: three entries at 8 fill 8..50, with the next-IFD field at
  // 46. Whatever was there is overwritten, and data that an entry points to is not written, so it
  // stays filler. Returns the builder for chaining.
  TiffBuilder& Ifd(uint32_t at, const std::vector<Entry>& entries, uint32_t next) {
    Put16(at, static_cast<uint16_t>(entries.size()));
    uint32_t p = at + 2;
    for (const Entry& e : entries) {
      Put16(p, e.tag);
      Put16(p + 2, e.type);
      Put32(p + 4, e.count);
      Put32(p + 8, e.value);
      p += 12;
    }
    Put32(p, next);
    return *this;
  }
  // Also used by tests to damage a finished layout, for instance the magic number or an entry
  // count.
  void Put16(size_t at, uint16_t v) {
    bool be = order_ == ByteOrder::kBigEndian;
    buf_[at] = static_cast<uint8_t>(be ? v >> 8 : v);
    buf_[at + 1] = static_cast<uint8_t>(be ? v : v >> 8);
  }
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      // Big-endian puts the highest byte first (shifts 24, 16, 8, 0), little-endian the lowest (0,
      // 8, 16, 24).
      int shift = order_ == ByteOrder::kBigEndian ? 8 * (3 - i) : 8 * i;
      buf_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> shift);
    }
  }
  // Reads from the block passed in, not from the builder's own buffer, so that a stripped result
  // can be read in the byte order it was built with.
  uint32_t Get32(const Bytes& b, size_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int shift = order_ == ByteOrder::kBigEndian ? 8 * (3 - i) : 8 * i;
      v |= uint32_t{b[at + static_cast<size_t>(i)]} << shift;
    }
    return v;
  }
  const Bytes& bytes() const { return buf_; }

 private:
  ByteOrder order_;
  Bytes buf_;
};

// The usual layout: IFD0 at 8 with a description stored outside the entry, an inline
// orientation and an EXIF directory at 200 whose exposure time sits at 300; IFD1 at 1000
// pointing at a preview from 1100 to the block's end (5000 bytes).
TiffBuilder UsualLayout(ByteOrder order) {
  // What IFD0 uses ends at 308, behind the exposure time, and IFD1 starts at 1000. That order is
  // what selects the plain cut; tests that need a rebuild or a refusal move one of these pieces.
  TiffBuilder t(order, 5000, 8);
  t.Ifd(8, {{0x010E, 2, 20, 100}, {0x0112, 3, 1, 1}, {0x8769, 4, 1, 200}}, 1000);
  t.Ifd(200, {{0x829A, 5, 1, 300}}, 0);
  t.Ifd(1000, {{0x0201, 4, 1, 1100}, {0x0202, 4, 1, 3900}}, 0);
  return t;
}

Bytes JpegWithExif(const Bytes& tiff) {
  // Four segments, with EXIF as the third, then two data bytes and an end marker behind the last
  // one. The neighbours let a test see that the removal changes the EXIF segment alone.
  return Cat({Marker(0xD8),
              Segment(0xE0, Of("JFIF")),
              Segment(0xE1, Cat({kExifHeader, tiff})),
              Segment(0xDA, Filler(4)),
              {0x11, 0x22},
              Marker(0xD9)});
}

struct Stripped {
  Bytes before, after;
  util::Error err;
  std::string out;
};

// Parses and strips one JPEG. The result is serialized even when the removal fails, since the
// tests for refused blocks compare it with the input. The checks here are EXPECT, because gtest's
// ASSERT macros need a function returning void.
Stripped Strip(const Bytes& jpeg) {
  Stripped s;
  s.before = jpeg;
  auto [chunks, err] = ParseJPGChunks(jpeg);
  EXPECT_FALSE(err) << err.Text();
  // Capturing starts after parsing, so `out` holds just what the removal prints.
  testing::OutputCapture out;
  s.err = chunks.StripThumbnail();
  s.out = out.Text();
  s.after = chunks.Bytes().value;
  return s;
}

TEST(StripThumbnailTest, CutsTheUsualLayoutAtIfd1InBothByteOrders) {
  for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian}) {
    SCOPED_TRACE(order == ByteOrder::kBigEndian ? "big-endian" : "little-endian");
    TiffBuilder tiff = UsualLayout(order);
    Stripped s = Strip(JpegWithExif(tiff.bytes()));
    ASSERT_FALSE(s.err) << s.err.Text();
    // Length counts the marker and the length field too: 4 + 6 + 5000 = 5010 before, and 4 + 6 +
    // 1000 = 1010 after the cut at IFD1.
    EXPECT_EQ(s.out, "get exif 5010\nget exif after 1010\n");

    auto [chunks, err] = ParseJPGChunks(s.after);
    ASSERT_FALSE(err);
    ASSERT_EQ(chunks.Chunks.size(), 4u);
    JPGChunk& exif = *chunks.GetExif();
    EXPECT_EQ(exif.Data().size(), 1006u);
    // The segment's own length field leaves out the 2 marker bytes: 2 + 1006 = 1008. It must
    // follow the cut, or a reader would look for the next segment in the wrong place.
    EXPECT_EQ(exif.length()[0] * 256 + exif.length()[1], 1008);
    Bytes block(exif.Data().begin() + 6, exif.Data().end());
    // IFD0 at 8, its 2-byte count and three entries of 12 bytes: 46.
    const size_t nextField = 8 + 2 + 12 * 3;
    EXPECT_EQ(tiff.Get32(block, nextField), 0u);
    for (size_t i = 0; i < 1000; ++i) {
      if (i >= nextField && i < nextField + 4) continue;
      ASSERT_EQ(block[i], tiff.bytes()[i]) << "offset " << i;
    }
    // Segments around it and the trailing bytes are untouched.
    EXPECT_EQ(chunks.Chunks[3]->Bytes(), Segment(0xDA, Filler(4)));
    EXPECT_EQ(Bytes(s.after.end() - 4, s.after.end()), (Bytes{0x11, 0x22, 0xFF, 0xD9}));

    auto [parsed, perr] = parseTiff(exif.Data().subspan(6));
    ASSERT_FALSE(perr);
    EXPECT_EQ(parsed.Ifds.size(), 1u);
    EXPECT_EQ(parsed.Order, order);
  }
}

TEST(StripThumbnailTest, AnyByteOrderMarkButMMIsLittleEndian) {
  TiffBuilder tiff = UsualLayout(ByteOrder::kLittleEndian);
  Bytes block = tiff.bytes();
  // The 42 and the offsets stay little-endian, so the block still parses and is cut as usual.
  block[0] = block[1] = 'X';
  Stripped s = Strip(JpegWithExif(block));
  ASSERT_FALSE(s.err) << s.err.Text();
  EXPECT_EQ(s.out, "get exif 5010\nget exif after 1010\n");
}

TEST(StripThumbnailTest, LeavesTheSegmentWithoutAnErrorWhenThereIsNoIfd1) {
  TiffBuilder noNext = UsualLayout(ByteOrder::kLittleEndian);
  // The field at 46 is IFD0's next-IFD field.
  noNext.Put32(8 + 2 + 36, 0);
  TiffBuilder allOnes = UsualLayout(ByteOrder::kBigEndian);
  // Greater than the bytes behind IFD0, so parseIFD turns it into 0 and the chain ends there.
  allOnes.Put32(8 + 2 + 36, 0xFFFFFFFF);
  // IFD0 at 2000: an IFD1 offset of 3500 is beyond the 3000 bytes behind IFD0 and counts as
  // none, even though it lies inside the block.
  TiffBuilder beyondIfd0(ByteOrder::kLittleEndian, 5000, 2000);
  beyondIfd0.Ifd(2000, {{0x0112, 3, 1, 1}}, 3500);
  struct Case {
    const char* name;
    Bytes jpeg;
    std::string out;
  };
  // With an EXIF segment but no IFD1, the function returns between its two prints, so only the
  // first line appears. An APP1 segment with another key prints nothing.
  const Case cases[] = {
      {"next-IFD field 0", JpegWithExif(noNext.bytes()), "get exif 5010\n"},
      {"next-IFD field FFFFFFFF", JpegWithExif(allOnes.bytes()), "get exif 5010\n"},
      {"IFD1 offset beyond the bytes behind IFD0", JpegWithExif(beyondIfd0.bytes()),
       "get exif 5010\n"},
      {"no EXIF segment",
       Cat({Marker(0xD8),
            Segment(0xE1, Of(std::string_view("Other\0x", 7))),
            Segment(0xDA, Filler(3)),
            {0x00}}),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stripped s = Strip(c.jpeg);
    EXPECT_FALSE(s.err) << s.err.Text();
    EXPECT_EQ(s.after, s.before);
    EXPECT_EQ(s.out, c.out);
  }
}

TEST(StripThumbnailTest, BrokenBlocksFailAndStayUnchanged) {
  // Applies one damage to the usual little-endian layout, so each such case differs from a working
  // block in a single field.
  auto withUsual = [](const std::function<void(TiffBuilder&)>& damage) {
    TiffBuilder t = UsualLayout(ByteOrder::kLittleEndian);
    damage(t);
    return JpegWithExif(t.bytes());
  };
  struct Case {
    const char* name;
    Bytes jpeg;
    std::string error;  // the whole text, or a part of it after '~'
  };
  // These blocks fail while being parsed, before anything is written. Offset 5001 is past the 5000
  // bytes, while 4999 leaves one byte where the entry count needs two. A count of 1000 needs 2 +
  // 12 * 1000 + 4 = 12006 bytes. The two loops are caught because offset 8 was already read as
  // IFD0.
  const Case cases[] = {
      {"TIFF block of 7 bytes",
       Cat({Marker(0xD8), Segment(0xE1, Cat({kExifHeader, Filler(7)})), {0x00}}),
       "tiff length < 8"},
      {"no 42", withUsual([](TiffBuilder& t) { t.Put16(2, 43); }), "not tiffBuf"},
      {"payload under 6 bytes",
       Cat({Marker(0xD8), Segment(0xE1, Of(std::string_view("Exif\0", 5))), {0x00}}),
       "exif segment shorter than 6 bytes"},
      {"IFD0 beyond the block", withUsual([](TiffBuilder& t) { t.Put32(4, 5001); }),
       "~out of the block"},
      {"IFD0 count at the last byte", withUsual([](TiffBuilder& t) { t.Put32(4, 4999); }),
       "~needs 2 bytes"},
      {"entries past the end", withUsual([](TiffBuilder& t) { t.Put16(8, 1000); }),
       "~needs 12006 bytes"},
      {"IFD1 leads back to IFD0", withUsual([](TiffBuilder& t) { t.Put32(1000 + 2 + 24, 8); }),
       "~loops back to offset 8"},
      {"IFD0 leads to itself", withUsual([](TiffBuilder& t) { t.Put32(8 + 2 + 36, 8); }),
       "~loops back to offset 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stripped s = Strip(c.jpeg);
    ASSERT_TRUE(s.err);
    // Texts that carry block-dependent numbers are matched in part; the fixed ones must match
    // whole.
    if (c.error[0] == '~') {
      EXPECT_NE(s.err.Text().find(c.error.substr(1)), std::string::npos) << s.err.Text();
    } else {
      EXPECT_EQ(s.err.Text(), c.error);
    }
    EXPECT_EQ(s.after, s.before);
  }
}

TEST(StripThumbnailTest, LeavesTheBlockUnchangedWhereNoSafeCutExists) {
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> layout;
    const char* error;  // a part of the text
  };
  // These blocks parse, and the refusal comes from planning the cut. In the first case IFD1 at 30
  // takes the orientation value 1 as its entry count and so covers 30..48, inside IFD0's 8..50. In
  // the fourth, the 20-byte description at 40 runs over the next-IFD field at 46.
  const Case cases[] = {
      {"IFD1 inside IFD0's entries", [](TiffBuilder& t) { t.Put32(8 + 2 + 36, 30); }, "overlaps"},
      {"IFD0 over the header: its next-IFD field is the 42",
       [](TiffBuilder& t) {
         t.Put16(0, 0);  // byte order 00 00: little-endian, and IFD0's entry count 0
         t.Put32(4, 0);
         // IFD0 at 0 without entries has its next-IFD field at 2, which reads 42, so IFD1 has to
         // be placed at 42.
         t.Ifd(42, {{0x0201, 4, 1, 100}, {0x0202, 4, 1, 50}}, 0);
       },
       "overlaps"},
      {"EXIF directory inside IFD0's entries", [](TiffBuilder& t) { t.Put32(8 + 2 + 24 + 8, 20); },
       "overlaps"},
      {"IFD0 value over IFD0's next-IFD field", [](TiffBuilder& t) { t.Put32(8 + 2 + 8, 40); },
       "overlaps"},
      {"EXIF directory pointer beyond the block",
       [](TiffBuilder& t) { t.Put32(8 + 2 + 24 + 8, 90000); }, "reaches out of the block"},
      {"EXIF value beyond the block", [](TiffBuilder& t) { t.Put32(200 + 2 + 8, 4999); },
       "reaches out of the block"},
      {"MakerNote behind IFD1 would move",
       [](TiffBuilder& t) {
         // The MakerNote at 4000..4100 is still in use behind IFD1, so a plain cut is ruled out. A
         // rebuild would take out bytes from 1000 on and move it, which would break the offsets
         // inside it.
         t.Ifd(200, {{0x829A, 5, 1, 300}, {0x927C, 7, 100, 4000}}, 0);
       },
       "holds offsets of its own"},
      {"IFD0 points at image data of its own",
       [](TiffBuilder& t) {
         // The description at 4000 forces a rebuild. Without it the block would be cut at IFD1,
         // where nothing moves and the 0x0201 entry does no harm.
         t.Ifd(8, {{0x010E, 2, 20, 4000}, {0x0201, 4, 1, 60}, {0x8769, 4, 1, 200}}, 1000);
       },
       "cannot be rewritten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder t = UsualLayout(ByteOrder::kLittleEndian);
    c.layout(t);
    Stripped s = Strip(JpegWithExif(t.bytes()));
    ASSERT_TRUE(s.err);
    EXPECT_NE(s.err.Text().find(c.error), std::string::npos) << s.err.Text();
    EXPECT_EQ(s.after, s.before);
    // The missing second line shows that the segment was not truncated.
    EXPECT_EQ(s.out, "get exif 5010\n");
  }
}

// A block a fuzzer found: byte order 00 00 (little-endian) and IFD0 at offset 0 with no entries,
// so IFD0's next-IFD field is the header's 42. Cutting there would write 0 over the 42.
TEST(StripThumbnailTest, LeavesTheFuzzFoundBlockWithIfd0OverTheHeaderUnchanged) {
  const std::string block = testing::ReadFileText(
      CORE_SOURCE_DIR "/fuzz/regressions/format_exif_thumbnail_fuzz/exif-ifd0-over-header.bin");
  // A shorter block would fail on the header length, not on the overlap this test is about.
  ASSERT_GE(block.size(), 8u);
  Stripped s = Strip(JpegWithExif(Of(block)));
  ASSERT_TRUE(s.err);
  EXPECT_NE(s.err.Text().find("overlaps the header"), std::string::npos) << s.err.Text();
  EXPECT_EQ(s.after, s.before);
}

TEST(StripThumbnailTest, ParseTiffFollowsTheChainAndSetNextIfdOffsetWritesInPlace) {
  TiffBuilder t(ByteOrder::kBigEndian, 600, 8);
  // The chain runs 8, 100, 200. The middle IFD has no entries, so its next-IFD field comes right
  // after the count, at 102.
  t.Ifd(8, {{0x0112, 3, 1, 1}}, 100).Ifd(100, {}, 200).Ifd(200, {{1, 1, 1, 0}, {2, 1, 1, 0}}, 0);
  Bytes block = t.bytes();
  auto [tiff, err] = parseTiff(block);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(tiff.Ifds.size(), 3u);
  EXPECT_EQ(tiff.Ifds[0].TagCount, 1);
  // 2 + 12 * 1, counted from the IFD's start and not from the block's.
  EXPECT_EQ(tiff.Ifds[0].EndPosition, 14u);
  EXPECT_EQ(tiff.Ifds[0].NextIfdOffset, 100u);
  EXPECT_EQ(tiff.Ifds[0].Data.size(), 100u);
  EXPECT_EQ(tiff.Ifds[1].raw.data(), block.data() + 100);
  EXPECT_EQ(tiff.Ifds[2].TagCount, 2);
  EXPECT_EQ(tiff.Ifds[2].NextIfdOffset, 0u);

  // The IFDs are views into `block`, so the write shows up there at once, in big-endian order.
  tiff.Ifds[1].SetNextIfdOffset(0x01020304);
  EXPECT_EQ(Bytes(block.begin() + 102, block.begin() + 106), (Bytes{1, 2, 3, 4}));
  // IFD1 is parsed again from the block and therefore sees the field just written, while the IFD
  // objects from the first parse keep their old NextIfdOffset.
  auto [next, nerr] = internal::nextIFD(block, tiff.Ifds[0], ByteOrder::kBigEndian);
  ASSERT_FALSE(nerr);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->NextIfdOffset, 0u);  // 0x01020304 is beyond the block: taken as none
  EXPECT_FALSE(internal::nextIFD(block, tiff.Ifds[2], ByteOrder::kBigEndian).value);
}

// libexif's view of one directory: tag -> (format, components, value bytes).
using Directory = std::map<int, std::tuple<int, unsigned long, Bytes>>;

struct ExifView {
  std::map<int, Directory> dirs;  // by ExifIfd
  size_t thumbnailSize = 0;
};

// Takes the whole APP1 payload, since libexif expects the "Exif" header in front of the TIFF
// block. The options have to be cleared before loading, because they act while the data is read.
ExifView ReadWithLibexif(std::span<const uint8_t> app1Payload) {
  ExifView view;
  ExifData* data = exif_data_new();
  // Read the block as it stands: no repairs, no dropped tags.
  exif_data_unset_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data, app1Payload.data(), static_cast<unsigned int>(app1Payload.size()));
  for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
    ExifContent* content = data->ifd[ifd];
    for (unsigned i = 0; i < content->count; ++i) {
      ExifEntry* e = content->entries[i];
      // Values are copied, because the entries are freed with `data` below. If a directory repeats
      // a tag, the last one stays.
      view.dirs[ifd][e->tag] = {e->format, e->components, Bytes(e->data, e->data + e->size)};
    }
  }
  view.thumbnailSize = data->data ? data->size : 0;
  exif_data_unref(data);
  return view;
}

// The TIFF block of an EXIF segment of a parsed JPEG.
Bytes TiffBlock(const Bytes& jpeg) {
  // Returns a copy, as the parsed chunks end with this function; empty when there is no EXIF
  // segment.
  auto [chunks, err] = ParseJPGChunks(jpeg);
  EXPECT_FALSE(err);
  JPGChunk* exif = chunks.GetExif();
  if (exif == nullptr) return {};
  return Bytes(exif->Data().begin() + 6, exif->Data().end());
}

TEST(StripThumbnailTest, RebuildsTheBlockWithoutIfd1WhereIfd1IsNotLast) {
  struct Case {
    const char* name;
    std::function<TiffBuilder(ByteOrder)> layout;
    size_t size;  // of the block afterwards
  };
  // Each size is the old one minus IFD1's directory, its outside values, its preview and the tail
  // behind the last byte still in use. Gaps that no structure claims stay, except in that tail.
  const Case cases[] = {
      // IFD1 (300..330) and its preview (400..1900) between IFD0 and the EXIF directory; the
      // bytes behind the last GPS value (2724..3000) go too, the unused gap 330..400 stays.
      {"preview before the EXIF and GPS directories",
       [](ByteOrder o) {
         // The interoperability directory is reached only through the EXIF directory, so offsets
         // on two levels must be rewritten. The EXIF directory moves from 2000 to 2000 - 30 - 1500
         // = 470.
         TiffBuilder t(o, 3000, 8);
         t.Ifd(8, {{0x010E, 2, 20, 100}, {0x8769, 4, 1, 2000}, {0x8825, 4, 1, 2600}}, 300);
         t.Ifd(300, {{0x0201, 4, 1, 400}, {0x0202, 4, 1, 1500}}, 0);
         t.Ifd(2000, {{0x829A, 5, 1, 2100}, {0xA005, 4, 1, 2200}}, 0);
         t.Ifd(2200, {{0x0001, 2, 4, 0x52393800}, {0x0002, 7, 8, 2300}}, 0);
         t.Ifd(2600, {{0x0002, 5, 3, 2700}}, 0);
         return t;
       },
       3000 - 30 - 1500 - 276},
      {"IFD1 and its preview before IFD0",
       [](ByteOrder o) {
         // IFD0 itself moves here, from 2000 to 2000 - 42 - 1000 - 8 = 950, so the header's offset
         // must be rewritten as well. The 8 is IFD1's resolution value at 1200.
         TiffBuilder t(o, 2500, 2000);
         t.Ifd(8, {{0x0201, 4, 1, 100}, {0x0202, 4, 1, 1000}, {0x011A, 5, 1, 1200}}, 0);
         t.Ifd(2000, {{0x010E, 2, 20, 2100}, {0x8769, 4, 1, 2200}}, 8);
         t.Ifd(2200, {{0x829A, 5, 1, 2300}}, 0);
         return t;
       },
       2500 - 42 - 1000 - 8 - 192},
      // The description shares its bytes with the end of the preview: those stay.
      {"IFD0 value inside the preview",
       [](ByteOrder o) {
         TiffBuilder t = UsualLayout(o);
         // Points the description at 4970..4990. Of the preview only 1100..4970 can go, and the
         // tail is the last 10 bytes.
         t.Put32(8 + 2 + 8, 4970);
         return t;
       },
       5000 - 30 - (4970 - 1100) - 10},
      // The MakerNote (300..400) lies before everything taken out, so it keeps its offset.
      {"MakerNote in front of IFD1, EXIF value behind the preview",
       [](ByteOrder o) {
         TiffBuilder t(o, 3000, 8);
         t.Ifd(8, {{0x0112, 3, 1, 1}, {0x8769, 4, 1, 200}}, 1000);
         t.Ifd(200, {{0x927C, 7, 100, 300}, {0x829A, 5, 1, 2500}}, 0);
         t.Ifd(1000, {{0x0201, 4, 1, 1100}, {0x0202, 4, 1, 1000}}, 0);
         return t;
       },
       3000 - 30 - 1000 - 492},
      {"two SubIFDs behind the preview",
       [](ByteOrder o) {
         // Two pointers do not fit into the entry, so the entry holds the offset of a list at
         // 2000. That offset and both list elements must drop by 530: the list goes to 1470, the
         // directories to 1570 and 1670.
         TiffBuilder t(o, 3000, 8);
         t.Ifd(8, {{0x014A, 4, 2, 2000}}, 100);
         t.Ifd(100, {{0x0201, 4, 1, 200}, {0x0202, 4, 1, 500}}, 0);
         t.Put32(2000, 2100);
         t.Put32(2004, 2200);
         t.Ifd(2100, {{0x0100, 4, 1, 640}, {0x010E, 2, 30, 2300}}, 0);
         t.Ifd(2200, {{0x0100, 4, 1, 320}}, 0);
         return t;
       },
       3000 - 30 - 500 - 670},
  };
  for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (order == ByteOrder::kBigEndian ? ", MM" : ", II"));
      Bytes block = c.layout(order).bytes();
      Stripped s = Strip(JpegWithExif(block));
      ASSERT_FALSE(s.err) << s.err.Text();
      Bytes after = TiffBlock(s.after);
      EXPECT_EQ(after.size(), c.size);
      EXPECT_EQ(s.out,
                fmt::format("get exif {}\nget exif after {}\n", block.size() + 10, c.size + 10));
      auto [parsed, perr] = parseTiff(after);
      ASSERT_FALSE(perr) << perr.Text();
      EXPECT_EQ(parsed.Ifds.size(), 1u);
      // Guards the next check, which two empty trees would also pass.
      EXPECT_FALSE(testing::bytes::TagTree(block).empty());
      EXPECT_EQ(testing::bytes::TagTree(after), testing::bytes::TagTree(block));
      ExifView viewBefore = ReadWithLibexif(Cat({kExifHeader, block}));
      ExifView viewAfter = ReadWithLibexif(Cat({kExifHeader, after}));
      // Makes sure libexif saw a preview in the input; otherwise its absence afterwards would
      // prove nothing.
      EXPECT_GT(viewBefore.thumbnailSize, 0u);
      EXPECT_TRUE(viewAfter.dirs[EXIF_IFD_1].empty());
      EXPECT_EQ(viewAfter.thumbnailSize, 0u);
      // libexif reads SubIFDs as a plain list of numbers, which are offsets and do change.
      viewBefore.dirs[EXIF_IFD_0].erase(0x014A);
      viewAfter.dirs[EXIF_IFD_0].erase(0x014A);
      for (int ifd : {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_GPS, EXIF_IFD_INTEROPERABILITY}) {
        EXPECT_EQ(viewAfter.dirs[ifd], viewBefore.dirs[ifd]) << "directory " << ifd;
      }
      // Chosen by the case's name, so renaming that case would silently drop this check. The bytes
      // must be at the same position, not just equal in content.
      if (std::string_view(c.name).starts_with("MakerNote")) {
        EXPECT_EQ(Bytes(after.begin() + 300, after.begin() + 400),
                  Bytes(block.begin() + 300, block.begin() + 400));
      }
    }
  }
}

TEST(StripThumbnailTest, CorpusCameraFilesKeepEveryTagAnIndependentReaderSees) {
  int stripped = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CORE_CORPUS_DIR "/jpeg")) {
    Bytes original = testing::ReadFileBytes(entry.path());
    auto [chunks, err] = ParseJPGChunks(original);
    ASSERT_FALSE(err);
    JPGChunk* exif = chunks.GetExif();
    if (exif == nullptr) continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Both records are copies taken before the removal, which changes this segment in place.
    ExifView before = ReadWithLibexif(exif->Data());
    Bytes exifBefore = exif->Bytes();
    size_t segments = chunks.Chunks.size();

    testing::OutputCapture out;
    util::Error serr = chunks.StripThumbnail();
    Bytes result = chunks.Bytes().value;
    auto [reparsed, rerr] = ParseJPGChunks(result);
    ASSERT_FALSE(rerr);
    // Equal counts let the loop at the end pair segments by index.
    ASSERT_EQ(reparsed.Chunks.size(), segments);
    JPGChunk* exifAfter = reparsed.GetExif();
    ASSERT_NE(exifAfter, nullptr);
    // Either sign is enough: entries in IFD1, or preview bytes that libexif found.
    bool hadPreview = !before.dirs[EXIF_IFD_1].empty() || before.thumbnailSize > 0;
    // A refusal is accepted only for a file without a preview, and must leave its bytes as they
    // were.
    if (serr) {
      EXPECT_FALSE(hadPreview) << "a preview was kept: " << serr.Text();
      EXPECT_EQ(result, original) << serr.Text();
      continue;
    }
    ExifView after = ReadWithLibexif(exifAfter->Data());
    for (int ifd : {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_GPS, EXIF_IFD_INTEROPERABILITY}) {
      EXPECT_EQ(after.dirs[ifd], before.dirs[ifd]) << "directory " << ifd;
    }
    EXPECT_TRUE(after.dirs[EXIF_IFD_1].empty());
    EXPECT_EQ(after.thumbnailSize, 0u);
    if (hadPreview) {
      ++stripped;
      // Both numbers include the marker and the length field.
      EXPECT_LT(exifAfter->Length(), exifBefore.size());
      EXPECT_NE(out.Text().find("get exif after"), std::string::npos);
    } else {
      EXPECT_EQ(exifAfter->Bytes(), exifBefore);
    }
    // Everything but the EXIF segment is byte for byte the same.
    for (size_t i = 0; i < segments; ++i) {
      if (reparsed.Chunks[i].get() == exifAfter) continue;
      ASSERT_EQ(reparsed.Chunks[i]->Bytes(), chunks.Chunks[i]->Bytes());
    }
  }
  // The camera files with previews (Canon, Nikon, Samsung, iPhone, ...) must all be cut.
  EXPECT_GE(stripped, 7);
}

}  // namespace
}  // namespace core::format
