/*
 * Checks the box means against hand-computed pixels: cut edge boxes, rounding, alpha weighting,
 * palette expansion, and the arguments that must be refused. The pictures are a few pixels each,
 * so the expected bytes can be worked out on paper.
 */
#include "imaging/image_reduce.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace core::imaging {
namespace {

using ::testing::HasSubstr;

Image Make(int w, int h, PixelFormat format, std::vector<uint8_t> pixels,
           std::vector<PaletteEntry> palette = {}) {
  Image image;
  image.width = w;
  image.height = h;
  image.format = format;
  image.pixels = std::move(pixels);
  image.palette = std::move(palette);
  return image;
}

TEST(BoxReduceTest, AveragesEachBoxAndCutsTheBoxesAtTheEdges) {
  // 5 x 3 gray by 2: boxes of 4, 4 and 2 pixels in the first band, 2, 2 and 1 in the second.
  Image gray = Make(5, 3, PixelFormat::kGray8,
                    {0, 10, 20, 30, 40,  //
                     2, 12, 22, 32, 41,  //
                     100, 200, 7, 9, 255});
  auto out = BoxReduce(gray, 2);
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(out.value.width, 3);
  EXPECT_EQ(out.value.height, 2);
  EXPECT_EQ(out.value.format, PixelFormat::kGray8);
  // (0+10+2+12)/4 = 6, (20+30+22+32)/4 = 26, (40+41)/2 = 40.5 -> 41; 150, 8, 255.
  EXPECT_EQ(out.value.pixels, (std::vector<uint8_t>{6, 26, 41, 150, 8, 255}));

  // Factor 3 is larger than the picture, so one cut box covers both pixels; blue is (30 + 61) / 2
  // = 45.5, rounded to 46.
  Image rgb = Make(2, 1, PixelFormat::kRgb8, {10, 20, 30, 20, 40, 61});
  auto rgbOut = BoxReduce(rgb, 3);
  ASSERT_FALSE(rgbOut.err);
  EXPECT_EQ(rgbOut.value.pixels, (std::vector<uint8_t>{15, 30, 46}));
}

TEST(BoxReduceTest, TransparentPixelsDoNotBleedAndPalettesExpandByTheirAlpha) {
  // Opaque red beside fully transparent green: the box is red at half alpha.
  Image rgba = Make(2, 1, PixelFormat::kRgba8, {255, 0, 0, 255, 0, 255, 0, 0});
  // Alpha is (255 + 0) / 2 = 127.5, rounded to 128; green has weight 0 and adds nothing.
  auto out = BoxReduce(rgba, 2);
  ASSERT_FALSE(out.err);
  EXPECT_EQ(out.value.pixels, (std::vector<uint8_t>{255, 0, 0, 128}));

  const std::vector<PaletteEntry> opaque = {{0, 0, 0, 255}, {200, 100, 50, 255}};
  // Three of the four pixels are entry 1: 3 * 200 / 4 = 150, then 75, and 37.5 rounded to 38.
  auto rgb = BoxReduce(Make(2, 2, PixelFormat::kPaletted8, {0, 1, 1, 1}, opaque), 2);
  ASSERT_FALSE(rgb.err);
  EXPECT_EQ(rgb.value.format, PixelFormat::kRgb8);
  EXPECT_EQ(rgb.value.pixels, (std::vector<uint8_t>{150, 75, 38}));

  // Index 2 is past the palette: opaque black. The transparent entry makes the result RGBA.
  const std::vector<PaletteEntry> clear = {{0, 0, 255, 0}, {200, 100, 50, 255}};
  // The weights are 0, 255, 255 and 255, so red is (200 + 200 + 0) / 3 = 133, and the alpha sum of
  // 765 over 4 pixels gives 191.
  auto rgbaOut = BoxReduce(Make(2, 2, PixelFormat::kPaletted8, {0, 1, 1, 2}, clear), 2);
  ASSERT_FALSE(rgbaOut.err);
  EXPECT_EQ(rgbaOut.value.format, PixelFormat::kRgba8);
  EXPECT_EQ(rgbaOut.value.pixels, (std::vector<uint8_t>{133, 67, 33, 191}));
}

TEST(BoxReduceTest, RefusesFactorsOutOfRangeAndInconsistentImages) {
  Image gray = Make(4, 4, PixelFormat::kGray8, std::vector<uint8_t>(16, 9));
  EXPECT_THAT(BoxReduce(gray, 1).err.Text(), HasSubstr("out of range"));
  EXPECT_THAT(BoxReduce(gray, kMaxBoxFactor + 1).err.Text(), HasSubstr("out of range"));
  // The largest factor is accepted even though it exceeds the 4 x 4 picture, which then falls into
  // one box.
  EXPECT_FALSE(BoxReduce(gray, kMaxBoxFactor).err);
  // 15 bytes no longer match 4 x 4 gray pixels.
  gray.pixels.pop_back();
  EXPECT_THAT(BoxReduce(gray, 2).err.Text(), HasSubstr("inconsistent"));
}

}  // namespace
}  // namespace core::imaging
