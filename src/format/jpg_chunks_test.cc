/*
 * Checks that splitting a JPEG head into segments and writing it back preserves the bytes, that
 * edits touch only the segments they are meant for, and that unusable input ends in the expected
 * error or in trailing bytes. Hand-built inputs are joined from markers and length-prefixed
 * segments, then parsed from memory or through a read-and-seek source. A parse fails when the
 * input ends right after a segment, so inputs meant to succeed carry further bytes that form no
 * complete segment.
 */
#include "format/jpg_chunks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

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

// Gives 50 bytes: the six-byte Exif header, a four-byte little-endian TIFF mark and 40 filler
// bytes. It is no usable directory; the tests here need only the key and a known size.
Bytes ExifPayload() {
  return Cat({Of(std::string_view("Exif\0\0", 6)), Of("II*"), {0}, Filler(40)});
}

// SOI, APP0, EXIF APP1, DQT, SOF0, DHT, SOS header, entropy data (with a stuffed FF 00 and a
// restart marker), EOI.
struct HandBuiltJpeg {
  Bytes head =
      Cat({Marker(0xD8), Segment(0xE0, Cat({Of(std::string_view("JFIF\0", 5)), Filler(9)})),
           Segment(0xE1, ExifPayload()), Segment(0xDB, Filler(65)), Segment(0xC0, Filler(15)),
           Segment(0xC4, Filler(30)), Segment(0xDA, Filler(10))});
  // The first byte is not FF, so the parse stops right here and the FF D0 and FF D9 further on are
  // never taken for segments.
  Bytes tail = Cat({{0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78}, Marker(0xD9)});
  // Members are initialised in declaration order, so this one must stay below the two it joins.
  Bytes file = Cat({head, tail});
};

// The temporary file disappears when it is closed, which the returned pointer's deleter does
// unless the caller releases the handle and closes it itself.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> TempFileWith(const Bytes& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::tmpfile(), &std::fclose);
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  // Puts the position at the first byte for the parse; the C library also requires a reposition
  // between writing to a stream and reading from it.
  std::rewind(f.get());
  return f;
}

std::vector<uint8_t> Types(const JPGChunks& c) {
  std::vector<uint8_t> out;
  for (const auto& s : c.Chunks) out.push_back(s->Type());
  return out;
}

TEST(JpgChunksTest, HandBuiltFileSplitsIntoSegmentsAndTrailingBytes) {
  HandBuiltJpeg jpeg;
  auto [chunks, err] = ParseJPGChunks(jpeg.file);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Types(chunks), (std::vector<uint8_t>{0xD8, 0xE0, 0xE1, 0xDB, 0xC0, 0xC4, 0xDA}));
  EXPECT_EQ(chunks.Data(), jpeg.head);
  auto [bytes, berr] = chunks.Bytes();
  ASSERT_FALSE(berr);
  EXPECT_EQ(bytes, jpeg.file);
  // Must follow the Bytes() call above, since left() stays empty until that call has filled it.
  Bytes left(chunks.left().begin(), chunks.left().end());
  EXPECT_EQ(left, jpeg.tail);  // from the first entropy byte through EOI
  EXPECT_EQ(chunks.Chunks[0]->String(), "<FFD8 2 []>");
  // The size is 2 marker bytes, 2 length bytes and 65 payload bytes, 69 in all, while the dump
  // stops after 20.
  EXPECT_EQ(chunks.Chunks[3]->String(),
            "<FFDB 69 [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20]>");
}

TEST(JpgChunksTest, EveryCorpusJpegRoundTripsFromMemoryAndFromAnOpenFile) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CORE_CORPUS_DIR "/jpeg")) {
    SCOPED_TRACE(entry.path().string());
    Bytes original = testing::ReadFileBytes(entry.path());
    ASSERT_FALSE(original.empty());
    auto [chunks, err] = ParseJPGChunks(original);
    ASSERT_FALSE(err) << err.Text();
    // A file that gave no segments would still round-trip, all of it as trailing bytes; this keeps
    // the comparison below meaningful.
    ASSERT_FALSE(chunks.Chunks.empty());
    auto [bytes, berr] = chunks.Bytes();
    ASSERT_FALSE(berr);
    EXPECT_TRUE(bytes == original);

    // The same bytes again through a stdio file, where each segment owns its storage and the
    // trailing part is read only when Bytes() asks for it.
    auto file = TempFileWith(original);
    FileReadSeeker reader(file.get());
    auto [fromFile, ferr] = ParseJPGChunksFromReader(reader);
    ASSERT_FALSE(ferr) << ferr.Text();
    EXPECT_EQ(fromFile.Chunks.size(), chunks.Chunks.size());
    auto [fileBytes, fberr] = fromFile.Bytes();
    ASSERT_FALSE(fberr);
    EXPECT_TRUE(fileBytes == original);
    ++files;
  }
  // Without a lower bound, an empty or half-filled corpus directory would pass with nothing
  // checked.
  EXPECT_GE(files, 20);
}

TEST(JpgChunksTest, SegmentOperations) {
  Bytes file = Cat({Marker(0xD8), Segment(0xFE, {}), Segment(0xE2, Of("ab")), {0x00}});
  auto [chunks, err] = ParseJPGChunks(file);
  ASSERT_FALSE(err);
  ASSERT_EQ(chunks.Chunks.size(), 3u);

  JPGChunk& empty = *chunks.Chunks[1];
  EXPECT_TRUE(empty.Data().empty());
  EXPECT_EQ(empty.Length(), 4u);
  EXPECT_EQ(empty.Bytes(), (Bytes{0xFF, 0xFE, 0x00, 0x02}));
  EXPECT_EQ(empty.String(), "<FFFE 4 []>");

  JPGChunk& seg = *chunks.Chunks[2];
  seg.SetType(0xE3);  // same size: written through the view
  EXPECT_EQ(seg.Type(), 0xE3);
  // The payload grows from 2 to 5 bytes, so the segment moves from the parsed buffer to storage of
  // its own, with a length field of 5 + 2 = 7.
  seg.SetData(Of("hello"));
  EXPECT_EQ(seg.Bytes(), Cat({{0xFF, 0xE3, 0x00, 0x07}, Of("hello")}));
  EXPECT_EQ(seg.Length(), 9u);
  seg.SetData(seg.Data().subspan(1, 3));  // from its own bytes
  EXPECT_EQ(seg.Bytes(), Cat({{0xFF, 0xE3, 0x00, 0x05}, Of("ell")}));
  // Setting an empty payload drops the length field as well, unlike the parsed empty segment
  // above, which keeps its 00 02.
  seg.SetData({});
  EXPECT_EQ(seg.Bytes(), (Bytes{0xFF, 0xE3}));
  EXPECT_EQ(seg.Length(), 2u);
  // The length field keeps only its low 16 bits.
  seg.SetData(Bytes(65535, 7));
  // 65535 + 2 is 65537, or 0x10001, of which 0x0001 is stored.
  EXPECT_EQ(seg.Bytes()[2], 0x00);
  EXPECT_EQ(seg.Bytes()[3], 0x01);

  EXPECT_EQ(JPGChunk().Type(), 0);
  auto [bytes, berr] = chunks.Bytes();
  ASSERT_FALSE(berr);
  EXPECT_EQ(bytes.back(), 0x00);  // the trailing byte survives edits of the segments
}

TEST(JpgChunksTest, App1ViewSplitsAtTheFirstNul) {
  Bytes exif = ExifPayload();
  Bytes file = Cat({Marker(0xD8),
                    Segment(0xE1, Of("no nul byte here")),
                    Segment(0xE1, exif),
                    Segment(0xE2, Of(std::string_view("Exif\0\0", 6))),
                    {0x00}});
  auto [chunks, err] = ParseJPGChunks(file);
  ASSERT_FALSE(err);
  ASSERT_EQ(chunks.Chunks.size(), 4u);
  EXPECT_FALSE(chunks.Chunks[1]->App1());
  EXPECT_FALSE(chunks.Chunks[3]->App1());  // not APP1, whatever it holds

  auto [first, index] = chunks.GetFirstApp1();
  ASSERT_TRUE(first);
  // The APP1 segment at index 1 is passed over because its payload has no NUL and so no key.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(first->Key, "Exif");
  ASSERT_FALSE(first->Value.empty());
  EXPECT_EQ(first->Value[0], 0x00);
  // Of the 50 payload bytes the key takes 4 and its NUL 1; the 45 left begin with the header's
  // second NUL.
  EXPECT_EQ(first->Value.size(), exif.size() - 5);
  EXPECT_EQ(chunks.GetExif(), chunks.Chunks[2].get());

  // Building a segment from the view gives the same bytes back.
  EXPECT_EQ(first->chunk().Bytes(), chunks.Chunks[2]->Bytes());

  // The value shares the segment's bytes.
  first->Value.back() = 0xAB;
  EXPECT_EQ(chunks.Chunks[2]->Data().back(), 0xAB);

  APP1 other{"Exif2", {}};
  // An empty value still leaves the NUL after the key, so the payload is 6 bytes long.
  EXPECT_EQ(other.chunk().Bytes(), Segment(0xE1, Of(std::string_view("Exif2\0", 6))));
  JPGChunks none;
  EXPECT_EQ(none.GetExif(), nullptr);
  EXPECT_EQ(none.GetFirstApp1().second, -1);
  EXPECT_EQ(none.Next([](const JPGChunk&) { return true; }).second, -1);
}

TEST(JpgChunksTest, SetFirstApp1InsertsBeforeTheFirstApp1OrAfterTheFirstSegment) {
  const Bytes soi = Marker(0xD8), app0 = Segment(0xE0, Of("JFIF"));
  const Bytes appA = Segment(0xE1, Of(std::string_view("A\0a", 3)));
  const Bytes appB = Segment(0xE1, Of(std::string_view("B\0b", 3)));
  const Bytes end = {0x00};  // a file must not end right after a segment
  // APP1 holds a mutable view and no copy, so these bytes are not const and have to outlive the
  // calls below.
  Bytes valueB = Of("b");
  struct Case {
    const char* name;
    Bytes in, want;
  };
  // The new segment takes the index of the first APP1, 2 in the first row. An index of 0, or none
  // found, becomes 1. That is already the end of the list when there is only SOI, and it is cut to
  // 0 when the list is empty.
  const Case cases[] = {
      {"before existing APP1", Cat({soi, app0, appA, end}), Cat({soi, app0, appB, appA, end})},
      {"no APP1: after SOI, ahead of APP0", Cat({soi, app0, end}), Cat({soi, appB, app0, end})},
      {"APP1 at index 0: index 1", Cat({appA, soi, end}), Cat({appA, appB, soi, end})},
      {"only SOI", Cat({soi, end}), Cat({soi, appB, end})},
      {"empty list: appended", Of("not a jpeg"), Cat({appB, Of("not a jpeg")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [chunks, err] = ParseJPGChunks(c.in);
    ASSERT_FALSE(err);
    chunks.SetFirstApp1(APP1{"B", valueB});
    auto [bytes, berr] = chunks.Bytes();
    ASSERT_FALSE(berr);
    EXPECT_EQ(bytes, c.want);
  }
}

TEST(JpgChunksTest, SetFirstApp1AcceptsAViewOfItsOwnList) {
  auto [chunks, err] = ParseJPGChunks(Cat({Marker(0xD8), Segment(0xE1, ExifPayload()), {0x00}}));
  ASSERT_FALSE(err);
  JPGChunk* exif = chunks.GetExif();
  // The list holds owning pointers, so the insertion shifts the pointers and not the segments, and
  // `exif` stays valid for the checks below.
  chunks.SetFirstApp1(*exif->App1());
  ASSERT_EQ(chunks.Chunks.size(), 3u);
  EXPECT_EQ(chunks.Chunks[1]->Bytes(), chunks.Chunks[2]->Bytes());
  EXPECT_EQ(chunks.Chunks[2].get(), exif);  // the old segment object stays itself
}

TEST(JpgChunksTest, StripXmpRemovesStandardAndExtendedPackets) {
  const Bytes xmp = Segment(0xE1, Cat({Of("http://ns.adobe.com/xap/1.0/"), {0}, Of("<x/>")}));
  const Bytes extended =
      Segment(0xE1, Cat({Of("http://ns.adobe.com/xmp/extension/"), {0}, Filler(40)}));
  // One byte short of the 20-byte prefix, as the slash after the host is missing, so it must
  // survive.
  const Bytes short19 = Segment(0xE1, Of("http://ns.adobe.com"));
  // Carries the full prefix but under E2; the marker type has to match too.
  const Bytes otherMarker = Segment(0xE2, Of("http://ns.adobe.com/xap/1.0/"));
  const Bytes exif = Segment(0xE1, ExifPayload());
  auto [chunks, err] = ParseJPGChunks(Cat(
      {Marker(0xD8), xmp, exif, short19, extended, otherMarker, Segment(0xDA, Filler(4)), {0x00}}));
  ASSERT_FALSE(err);
  chunks.StripXMP();
  EXPECT_EQ(chunks.Data(),
            Cat({Marker(0xD8), exif, short19, otherMarker, Segment(0xDA, Filler(4))}));
}

TEST(JpgChunksTest, ParseStopsWhereNoSegmentStarts) {
  const Bytes soi = Marker(0xD8), app0 = Segment(0xE0, Filler(6));
  struct Case {
    const char* name;
    Bytes file;
    size_t segments;
    size_t trailing;  // bytes carried through unparsed
  };
  // The parser takes two bytes, finds no marker and moves back by as many as it got: two for FF
  // FF, one for the lone FF. They then count as trailing, which gives 2 + 10 in the fill-byte row.
  // Only D8 and D9 are read without a length field, so the restart marker parses like an ordinary
  // segment.
  const Case cases[] = {
      {"not a JPEG at all", Of("GIF89a...."), 0, 10},
      {"fill bytes before a marker", Cat({soi, {0xFF, 0xFF}, app0}), 1, 2 + app0.size()},
      {"FF 00 is no marker", Cat({soi, app0, {0xFF, 0x00, 0x01}}), 2, 3},
      {"a lone FF at the end", Cat({soi, app0, {0xFF}}), 2, 1},
      {"no FF where a marker belongs", Cat({soi, {0x12, 0xFF, 0xD9}}), 1, 3},
      {"restart marker has a length field", Cat({soi, Segment(0xD0, Filler(2)), {0x01}}), 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [chunks, err] = ParseJPGChunks(c.file);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(chunks.Chunks.size(), c.segments);
    auto [bytes, berr] = chunks.Bytes();
    ASSERT_FALSE(berr);
    EXPECT_EQ(bytes, c.file);
    EXPECT_EQ(chunks.left().size(), c.trailing);
  }
}

TEST(JpgChunksTest, ShortSegmentIsDroppedWithItsBytesAndReported) {
  const Bytes head = Cat({Marker(0xD8), Segment(0xE0, Filler(6))});
  // Promises 100 payload bytes; 40 follow.
  Bytes file = Cat({head, {0xFF, 0xE1, 0x00, 102}, Filler(40)});
  // Set up before the parse, because the message is printed while reading. The length field's 102
  // includes its own two bytes, hence the 100 in the text.
  testing::OutputCapture out;
  auto [chunks, err] = ParseJPGChunks(file);
  // A partly present payload is reported with the same error that normally ends the segment list,
  // so the parse as a whole succeeds.
  ASSERT_FALSE(err);
  EXPECT_EQ(out.Text(), "data short, total 40, needed 100\n");
  EXPECT_EQ(chunks.Chunks.size(), 2u);
  auto [bytes, berr] = chunks.Bytes();
  ASSERT_FALSE(berr);
  // The source is not moved back, so the 4 header bytes and the 40 payload bytes belong neither to
  // a segment nor to the trailing part.
  EXPECT_EQ(bytes, head);
}

TEST(JpgChunksTest, ParseFailsAtEndOfInputAndOnImpossibleLengths) {
  const Bytes soi = Marker(0xD8);
  struct Case {
    const char* name;
    Bytes file;
    util::Error want;
  };
  // A payload that is missing altogether counts as end of input: length 5 needs 3 bytes and gets
  // none. Length 2 needs no payload read, so that row fails only when the next marker is looked
  // for.
  const Case cases[] = {
      {"empty input", {}, ErrEndOfInput},
      {"ends right after a segment", Cat({soi, Segment(0xE0, Filler(3))}), ErrEndOfInput},
      {"ends right after SOI", soi, ErrEndOfInput},
      {"ends inside the length field", Cat({soi, {0xFF, 0xE0, 0x00}}), ErrEndOfInput},
      {"ends after the length field", Cat({soi, {0xFF, 0xE0, 0x00, 0x05}}), ErrEndOfInput},
      {"empty payload at the very end", Cat({soi, {0xFF, 0xE0, 0x00, 0x02}}), ErrEndOfInput},
      {"length field 1", Cat({soi, {0xFF, 0xE0, 0x00, 0x01}, Filler(8)}), ErrInvalidChunkLength},
      {"length field 0", Cat({soi, {0xFF, 0xE0, 0x00, 0x00}, Filler(8)}), ErrInvalidChunkLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseJPGChunks(c.file).err, c.want);
    // Memory and stream input must agree on the error, although they go through different sources
    // in the parser.
    MemoryReadSeeker reader(c.file);
    EXPECT_EQ(ParseJPGChunksFromReader(reader).err, c.want);
  }
  EXPECT_EQ(ErrInvalidChunkStart.Text(), "invalid chunk start");
}

// A source whose reads fail from the n-th on, with a given error.
class FailingReader : public ReadSeeker {
 public:
  FailingReader(Bytes bytes, int okReads, util::Error err)
      : bytes_(std::move(bytes)), inner_(bytes_), okReads_(okReads), err_(std::move(err)) {}
  util::Result<size_t> Read(std::span<uint8_t> buf) override {
    // Tested before it is lowered, so okReads = 3 lets three reads through and fails the fourth.
    // Seeks are not counted.
    if (okReads_-- <= 0) return {0, err_};
    return inner_.Read(buf);
  }
  util::Error Seek(int64_t delta) override { return inner_.Seek(delta); }

 private:
  // Has to be declared before inner_, which is built from it in the constructor.
  Bytes bytes_;
  MemoryReadSeeker inner_;
  int okReads_;
  util::Error err_;
};

TEST(JpgChunksTest, ReadErrorsFailTheParseOrTheSerialisation) {
  HandBuiltJpeg jpeg;
  // An error that only looks like the end-of-segments marker fails the parse: identity counts.
  util::Error lookalike = util::Error::New("invalid chunk start");
  // Read 1 takes SOI, reads 2 and 3 the APP0 marker and length, so the error strikes at the APP0
  // payload.
  FailingReader early(jpeg.file, 3, lookalike);
  EXPECT_EQ(ParseJPGChunksFromReader(early).err, lookalike);

  // 7 segments take 19 reads; the 20th finds the entropy data; the next (trailing) read fails.
  util::Error io = util::Error::New("disk on fire");
  // SOI needs one read and the six other segments three each, for marker, length and payload: 1 +
  // 6 * 3 = 19.
  FailingReader late(jpeg.file, 20, io);
  auto [chunks, err] = ParseJPGChunksFromReader(late);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(chunks.Chunks.size(), 7u);
  // The failure surfaces only here because the parse leaves the trailing bytes unread.
  EXPECT_EQ(chunks.Bytes().err, io);
}

TEST(JpgChunksTest, TrailingBytesAreReadOnceFromTheSource) {
  HandBuiltJpeg jpeg;
  auto file = TempFileWith(jpeg.file);
  FileReadSeeker reader(file.get());
  auto [chunks, err] = ParseJPGChunksFromReader(reader);
  ASSERT_FALSE(err);
  // The parser has read 12 34 while looking for a marker and given both bytes back, so the file
  // stands exactly at the end of the head.
  EXPECT_EQ(std::ftell(file.get()), static_cast<long>(jpeg.head.size()));
  ASSERT_EQ(chunks.Bytes().value, jpeg.file);
  std::fclose(file.release());  // the trailing bytes are kept: the source is no longer needed
  // There is no XMP to remove, so the output must stay the same, with its tail coming from the
  // kept copy.
  chunks.StripXMP();
  EXPECT_EQ(chunks.Bytes().value, jpeg.file);

  // A single segment read from a source owns its bytes.
  MemoryReadSeeker one(jpeg.file);
  auto [soi, serr] = ParserJPGChunkFromReader(one);
  ASSERT_FALSE(serr);
  EXPECT_EQ(soi->Bytes(), Marker(0xD8));
}

}  // namespace
}  // namespace core::format
