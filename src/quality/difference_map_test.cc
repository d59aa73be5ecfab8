// The map lights up where a result was damaged and stays dark elsewhere: a photo with
// blocking in its top-left corner and blur in its bottom-right one.
#include "quality/difference_map.h"

#include <gtest/gtest.h>

#include "imaging/png_encode.h"
#include "imaging/resize.h"
#include "testing/temp_dir.h"

namespace core::quality {
namespace {

constexpr int kW = 1024, kH = 768;
constexpr int kDamageW = 256, kDamageH = 192;

struct Rect {
  int x0, y0, x1, y1;
};

// 8x8 blocks replaced by their mean, as a coarse JPEG would leave them.
void Block(imaging::Image* image, Rect r) {
  for (int by = r.y0; by < r.y1; by += 8) {
    for (int bx = r.x0; bx < r.x1; bx += 8) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int y = by; y < by + 8; ++y) {
          for (int x = bx; x < bx + 8; ++x) sum += image->pixels[(y * kW + x) * 3 + c];
        }
        for (int y = by; y < by + 8; ++y) {
          for (int x = bx; x < bx + 8; ++x) image->pixels[(y * kW + x) * 3 + c] = sum / 64;
        }
      }
    }
  }
}

// A 7x7 box blur.
void Blur(imaging::Image* image, Rect r) {
  const imaging::Image source = *image;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = -3; dy <= 3; ++dy) {
          for (int dx = -3; dx <= 3; ++dx) sum += source.pixels[((y + dy) * kW + x + dx) * 3 + c];
        }
        image->pixels[(y * kW + x) * 3 + c] = static_cast<uint8_t>(sum / 49);
      }
    }
  }
}

// The share of pixels in `r` that are not black.
double Lit(const imaging::Image& map, Rect r) {
  int lit = 0;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      const uint8_t* p = &map.pixels[(y * map.width + x) * 3];
      lit += (p[0] | p[1] | p[2]) != 0;
    }
  }
  return static_cast<double>(lit) / ((r.x1 - r.x0) * (r.y1 - r.y0));
}

TEST(DifferenceMapTest, BlockingAndBlurLightUp) {
  auto photo = imaging::openImage(std::string(CORE_CORPUS_DIR) + "/jpeg/large-nokia-4608x1976.jpg");
  ASSERT_FALSE(photo.err);
  auto original = imaging::Resample(photo.value, kW, kH);
  ASSERT_FALSE(original.err);
  imaging::Image damaged = original.value;
  const Rect blocked = {0, 0, kDamageW, kDamageH};
  const Rect blurred = {kW - kDamageW, kH - kDamageH, kW - 8, kH - 8};
  Block(&damaged, blocked);
  Blur(&damaged, blurred);

  testing::TempDir dir;
  const std::string a = dir.Write("a.png", imaging::PNGImageToBytes(original.value).value);
  const std::string b = dir.Write("b.png", imaging::PNGImageToBytes(damaged).value);
  const std::string out = dir.Path("map.png");
  auto written = WriteDifferenceMap(a, b, out);
  ASSERT_FALSE(written.err) << written.err.Text();
  EXPECT_LT(written.value.score, 95);
  auto map = imaging::openImage(out);
  ASSERT_FALSE(map.err);
  ASSERT_EQ(map.value.width, kW);
  ASSERT_EQ(map.value.height, kH);
  ASSERT_EQ(map.value.format, imaging::PixelFormat::kRgb8);

  // The legend sits in the bottom-right corner; the blurred area is judged above it.
  EXPECT_GT(Lit(map.value, {16, 16, kDamageW - 16, kDamageH - 16}), 0.8);
  EXPECT_GT(Lit(map.value, {kW - kDamageW + 16, kH - kDamageH + 16, kW - 200, kH - 60}), 0.8);
}

// Far from both damaged corners the shares are exactly 0: the map's pass blurs by convolution,
// so no rounding travels along rows and columns from the damage into flat areas.
TEST(DifferenceMapTest, UndamagedAreasFarFromTheDamageStayDark) {
  auto photo = imaging::openImage(std::string(CORE_CORPUS_DIR) + "/jpeg/large-nokia-4608x1976.jpg");
  ASSERT_FALSE(photo.err);
  auto original = imaging::Resample(photo.value, kW, kH);
  ASSERT_FALSE(original.err);
  imaging::Image damaged = original.value;
  Block(&damaged, {0, 0, kDamageW, kDamageH});
  Blur(&damaged, {kW - kDamageW, kH - kDamageH, kW - 8, kH - 8});
  testing::TempDir dir;
  const std::string a = dir.Write("a.png", imaging::PNGImageToBytes(original.value).value);
  const std::string b = dir.Write("b.png", imaging::PNGImageToBytes(damaged).value);
  const std::string out = dir.Path("map.png");
  auto written = WriteDifferenceMap(a, b, out);
  ASSERT_FALSE(written.err) << written.err.Text();
  auto map = imaging::openImage(out);
  ASSERT_FALSE(map.err);
  EXPECT_LT(Lit(map.value, {kW - 300, 0, kW, 250}), 0.01);
  EXPECT_LT(Lit(map.value, {0, kH - 250, 300, kH}), 0.01);
}

TEST(DifferenceMapTest, ColoursAreBlackBelowATenthOfAPointAndBrighterAbove) {
  uint8_t faint[3], weak[3], strong[3];
  internal::CostColour(0.099, faint);
  internal::CostColour(0.2, weak);
  internal::CostColour(30, strong);
  EXPECT_EQ(faint[0] | faint[1] | faint[2], 0);
  EXPECT_GT(weak[0] + weak[1] + weak[2], 0);
  EXPECT_GT(strong[0] + strong[1] + strong[2], weak[0] + weak[1] + weak[2]);
}

}  // namespace
}  // namespace core::quality
