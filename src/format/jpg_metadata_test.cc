/*
 * Builds small JPEG files in memory, parses them with ParseJPGChunks and compares the four flags
 * from DescribeJpegMetadata with a table of wanted values. Jpeg puts the segments under test
 * between a start marker and a scan, and Tiff supplies the EXIF body with or without a second
 * directory.
 */
#include "format/jpg_metadata.h"

#include <gtest/gtest.h>

#include <string_view>

#include "testing/byte_builders.h"

namespace core::format {
namespace {

using namespace testing::bytes;

// A little-endian TIFF block of 40 bytes: IFD0 without entries at 8, and IFD1 behind it when
// `preview`.
Bytes Tiff(bool preview) {
  Bytes t(40, 0);
  t[0] = 'I';
  t[1] = 'I';
  t[2] = 0x2A;
  t[4] = 8;                  // IFD0's offset
  // The entry count fills bytes 8 and 9, so this field starts at 10; 14 puts IFD1 right behind the
  // 4-byte field, and 0 ends the chain.
  t[10] = preview ? 14 : 0;  // IFD0's next-IFD field, after its entry count of 0
  return t;
}

Bytes Jpeg(std::initializer_list<Bytes> segments) {
  Bytes out = Marker(0xD8);
  for (const Bytes& s : segments) out = Cat({out, s});
  return Cat({out, Segment(0xDA, Filler(8)), Filler(20), Marker(0xD9)});
}

TEST(JpegMetadataTest, FindsEachKindOfMetadata) {
  // The explicit length keeps both NULs; a view made from the bare literal would stop at the
  // first.
  const Bytes exifHeader = Of(std::string_view("Exif\0\0", 6));
  const Bytes exif = Segment(0xE1, Cat({exifHeader, Tiff(false)}));
  const Bytes exifWithPreview = Segment(0xE1, Cat({exifHeader, Tiff(true)}));
  const Bytes xmp = Segment(0xE1, Of("http://ns.adobe.com/xap/1.0/\0<x/>"));
  const Bytes icc = Segment(0xE2, Cat({Of(std::string_view("ICC_PROFILE\0", 12)), Filler(30)}));
  const Bytes app2Other = Segment(0xE2, Of("FPXR\0data"));
  // A byte-order mark with nothing behind it: the EXIF header is whole, the TIFF block is not.
  const Bytes damagedExif = Segment(0xE1, Cat({exifHeader, Of("MM")}));
  struct Case {
    const char* name;
    Bytes file;
    JpegMetadata want;
  };
  const Case cases[] = {
      {"none", Jpeg({Segment(0xDB, Filler(10))}), {}},
      {"exif without preview", Jpeg({exif}), {true, false, false, false}},
      {"exif with preview", Jpeg({exifWithPreview}), {true, true, false, false}},
      {"damaged exif", Jpeg({damagedExif}), {true, false, false, false}},
      {"xmp", Jpeg({xmp}), {false, false, true, false}},
      {"icc", Jpeg({icc}), {false, false, false, true}},
      {"other app2", Jpeg({app2Other}), {}},
      {"all", Jpeg({exifWithPreview, xmp, icc}), {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [chunks, err] = ParseJPGChunks(c.file);
    ASSERT_FALSE(err) << err.Text();
    JpegMetadata got = DescribeJpegMetadata(chunks);
    EXPECT_EQ(got.exif, c.want.exif);
    EXPECT_EQ(got.exifPreview, c.want.exifPreview);
    EXPECT_EQ(got.xmp, c.want.xmp);
    EXPECT_EQ(got.icc, c.want.icc);
  }
}

}  // namespace
}  // namespace core::format
