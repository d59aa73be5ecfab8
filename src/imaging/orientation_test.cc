#include "imaging/orientation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/image_fixture.h"
#include "testing/temp_dir.h"

namespace core::imaging {
namespace {

// Stored 3 x 2, one grey level per pixel:  a b c
//                                          d e f
Image Stored(PixelFormat format) {
  Image image;
  image.width = 3;
  image.height = 2;
  image.format = format;
  const std::string letters = "abcdef";
  for (char l : letters) {
    const auto v = static_cast<uint8_t>(l);
    // Every channel of a pixel differs, so that a turn that splits a pixel shows.
    for (int c = 0; c < ChannelsOf(format); ++c)
      image.pixels.push_back(static_cast<uint8_t>(v + c));
  }
  return image;
}

// The letters of `image` row by row, rows separated by "/"; each pixel named by its first byte.
std::string Shown(const Image& image) {
  std::string out;
  const size_t channels = static_cast<size_t>(ChannelsOf(image.format));
  for (int y = 0; y < image.height; ++y) {
    if (y > 0) out += '/';
    for (int x = 0; x < image.width; ++x) {
      const size_t at = (static_cast<size_t>(y) * image.width + x) * channels;
      out += static_cast<char>(image.pixels[at]);
      for (size_t c = 1; c < channels; ++c) {
        if (image.pixels[at + c] != image.pixels[at] + c) out += '?';
      }
    }
  }
  return out;
}

// What a viewer draws for each EXIF orientation of the stored picture above.
const char* const kShown[9] = {
    "abc/def",   // 0: not an orientation, left alone
    "abc/def",   // 1: as stored
    "cba/fed",   // 2: mirrored left-right
    "fed/cba",   // 3: turned half way
    "def/abc",   // 4: mirrored top-bottom
    "ad/be/cf",  // 5: transposed
    "da/eb/fc",  // 6: turned a quarter clockwise
    "fc/eb/da",  // 7: transversed
    "cf/be/ad",  // 8: turned a quarter counter-clockwise
};

TEST(OrientTest, EachOrientationMovesEveryPixelWhereAViewerDrawsIt) {
  for (PixelFormat format : {PixelFormat::kGray8, PixelFormat::kRgb8, PixelFormat::kRgba8}) {
    const Image stored = Stored(format);
    for (int orientation = 0; orientation <= 9; ++orientation) {
      SCOPED_TRACE(::testing::Message()
                   << "orientation " << orientation << ", " << ChannelsOf(format) << " channels");
      const Image shown = Orient(stored, orientation);
      EXPECT_EQ(shown.format, format);
      EXPECT_EQ(Shown(shown), kShown[orientation <= 8 ? orientation : 0]);
      const bool quarter = orientation >= 5 && orientation <= 8;
      EXPECT_EQ(shown.width, quarter ? 2 : 3);
      EXPECT_EQ(shown.height, quarter ? 3 : 2);
    }
  }
}

TEST(OrientTest, PalettedImageKeepsItsPalette) {
  Image stored = Stored(PixelFormat::kGray8);
  stored.format = PixelFormat::kPaletted8;
  stored.pixels = {0, 1, 2, 3, 4, 5};
  stored.palette.resize(6);
  for (uint8_t i = 0; i < 6; ++i) stored.palette[i] = {i, i, i, static_cast<uint8_t>(200 + i)};
  const Image shown = Orient(stored, 6);
  EXPECT_EQ(shown.palette, stored.palette);
  EXPECT_EQ(shown.pixels, (std::vector<uint8_t>{3, 0, 4, 1, 5, 2}));
}

TEST(FileOrientationTest, ReadsTheJpegsExifAndCallsEverythingElseUpright) {
  testing::TempDir dir;
  const testing::Bytes photo = testing::MakeJpeg(16, 8);
  for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
    const std::string path = dir.Write(
        "o.jpg", testing::WithSegmentFirst(photo, 0xE1, testing::ExifPayload({}, orientation)));
    EXPECT_EQ(FileOrientation(path), orientation);
  }
  EXPECT_EQ(FileOrientation(dir.Write("plain.jpg", photo)), 1);
  EXPECT_EQ(FileOrientation(dir.Write("text.jpg", testing::Bytes{'n', 'o'})), 1);
  EXPECT_EQ(FileOrientation(dir.path() + "/missing.jpg"), 1);
}

}  // namespace
}  // namespace core::imaging
