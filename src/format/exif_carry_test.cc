/*
 * Builds small TIFF blocks, runs the two copying functions and the in-place orientation setter on
 * them, and checks what stays. Tiff makes both inputs and expected results: the expected block is
 * the same block built without a preview and with the wanted orientation. Results are compared
 * through TagTree where a preview was taken out, and byte for byte where there was none.
 */
#include "format/exif_carry.h"

#include <gtest/gtest.h>

#include "testing/byte_builders.h"
#include "testing/image_fixture.h"

namespace core::format {
namespace {

using namespace testing::bytes;

// ExifPayload's TIFF block with IFD0's Orientation set to `orientation`.
Bytes Tiff(const Bytes& preview, uint8_t orientation) {
  Bytes payload = testing::ExifPayload(preview);
  Bytes tiff(payload.begin() + 6, payload.end());
  tiff[8 + 2 + 8] = orientation;  // IFD0 at 8: the count, then the entry's value at 8
  return tiff;
}

TEST(ExifCarryTest, DropsThePreviewAndSetsOrientationToOne) {
  auto [out, err] = CarriedExifTiff(Tiff(Filler(500), 6));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(TagTree(out), TagTree(Tiff({}, 1)));
  EXPECT_LT(out.size(), 100u);  // the preview's bytes are gone

  // Big-endian, no preview, orientation 8.
  Bytes be = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
              3,   0,   0, 0,  1, 0, 8, 0, 0, 0, 0,    0,    0};
  auto [beOut, beErr] = CarriedExifTiff(be);
  ASSERT_FALSE(beErr);
  // Bytes 18 and 19 hold the big-endian SHORT, so its low byte at 19 is the one difference
  // allowed.
  be[19] = 1;
  EXPECT_EQ(beOut, be);
}

TEST(ExifCarryTest, DropsThePreviewAndKeepsTheOrientationWhenAsked) {
  auto [out, err] = ExifTiffWithoutPreview(Tiff(Filler(500), 6));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(TagTree(out), TagTree(Tiff({}, 6)));
  EXPECT_LT(out.size(), 100u);
}

TEST(ExifCarryTest, RejectsBlocksThatDoNotParse) {
  const Bytes good = Tiff({}, 3);
  // Seven bytes are less than the header; the XX block reads as little-endian with IFD0 at 8, its
  // very end, where no entry count fits; 16 bytes end inside IFD0's first entry.
  for (const Bytes& bad :
       {Bytes(good.begin(), good.begin() + 7), Bytes{'X', 'X', 42, 0, 8, 0, 0, 0},
        Bytes(good.begin(), good.begin() + 16)}) {
    EXPECT_TRUE(CarriedExifTiff(bad).err);
    EXPECT_TRUE(ExifTiffWithoutPreview(bad).err);
    Bytes copy = bad;
    EXPECT_TRUE(SetExifOrientationToOne(copy));
  }
}

TEST(ExifCarryTest, FindsTheTiffBlockOfAJpeg) {
  const Bytes payload = testing::ExifPayload({});
  Bytes file = Cat({Marker(0xD8), Segment(0xE1, payload), Segment(0xDA, Filler(8)), Filler(4)});
  auto chunks = ParseJPGChunks(file);
  ASSERT_FALSE(chunks.err);
  auto tiff = JpegExifTiff(chunks.value);
  EXPECT_EQ(Bytes(tiff.begin(), tiff.end()), Bytes(payload.begin() + 6, payload.end()));
  auto none = ParseJPGChunks(Cat({Marker(0xD8), Segment(0xDA, Filler(8)), Filler(4)}));
  EXPECT_TRUE(JpegExifTiff(none.value).empty());
}

}  // namespace
}  // namespace core::format
