/*
 * Checks the encoder from the outside: which chunks a file holds, whether its pixels survive a
 * decode, and which inputs fail. The images mostly come from one builder that fills them with a
 * repeating pattern, and tables of cases share the same assertions. One test reads bytes at a
 * computed offset, so it depends on the chunks before tRNS keeping their order and sizes.
 */
#include "imaging/png_encode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/image_fixture.h"

namespace core::imaging {
namespace {

using testing::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A paletted image needs a palette with at least one entry, because its size is the divisor that
// folds the pattern into valid indices.
Image Make(PixelFormat format, int w, int h, std::vector<PaletteEntry> palette = {}) {
  Image image{0, 0, w, h, format, {}, std::move(palette)};
  image.pixels.resize(image.RowBytes() * h);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    // The pattern runs 0, 7, 14 and so on, and never exceeds 250. An RGBA image made here is
    // therefore never opaque, which the "rgba" case needs to keep its alpha channel.
    image.pixels[i] = static_cast<uint8_t>(i * 7 % 251);
  }
  if (format == PixelFormat::kPaletted8) {
    for (auto& p : image.pixels) p = static_cast<uint8_t>(p % image.palette.size());
  }
  return image;
}

TEST(PNGImageToBytesTest, WritesOnlyTheChunksTheImageNeedsAndDecodesBack) {
  Image opaque_rgba = Make(PixelFormat::kRgba8, 13, 9);
  for (size_t i = 3; i < opaque_rgba.pixels.size(); i += 4) opaque_rgba.pixels[i] = 255;
  const std::vector<PaletteEntry> opaque_palette = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}};
  // The last entry is opaque, so tRNS stops before it, and the decoded palette must still show 255
  // there.
  const std::vector<PaletteEntry> translucent_palette = {
      {1, 2, 3, 255}, {4, 5, 6, 0}, {7, 8, 9, 128}, {10, 11, 12, 255}};
  struct Case {
    const char* name;
    Image image;
    std::vector<std::string> chunks;
    PixelFormat decoded_as;
  };
  const Case cases[] = {
      {"gray", Make(PixelFormat::kGray8, 13, 9), {"IHDR", "IDAT", "IEND"}, PixelFormat::kGray8},
      {"rgb", Make(PixelFormat::kRgb8, 13, 9), {"IHDR", "IDAT", "IEND"}, PixelFormat::kRgb8},
      {"rgba", Make(PixelFormat::kRgba8, 13, 9), {"IHDR", "IDAT", "IEND"}, PixelFormat::kRgba8},
      {"opaque rgba loses its alpha", opaque_rgba, {"IHDR", "IDAT", "IEND"}, PixelFormat::kRgb8},
      {"opaque palette",
       Make(PixelFormat::kPaletted8, 13, 9, opaque_palette),
       {"IHDR", "PLTE", "IDAT", "IEND"},
       PixelFormat::kPaletted8},
      {"palette with transparency",
       Make(PixelFormat::kPaletted8, 13, 9, translucent_palette),
       {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"},
       PixelFormat::kPaletted8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = PNGImageToBytes(c.image);
    ASSERT_FALSE(png.err) << png.err.Text();
    EXPECT_EQ(testing::PngChunkTypes(png.value), c.chunks);
    auto back = DecodeImage(png.value);
    ASSERT_FALSE(back.err) << back.err.Text();
    EXPECT_EQ(back.value.format, c.decoded_as);
    EXPECT_EQ(back.value.width, c.image.width);
    EXPECT_EQ(back.value.height, c.image.height);
    // The image that lost its alpha comes back with 3 bytes per pixel instead of 4, so its buffer
    // cannot equal the original.
    if (c.decoded_as == c.image.format) {
      EXPECT_EQ(back.value.pixels, c.image.pixels);
      EXPECT_EQ(back.value.palette, c.image.palette);
    }
  }
}

TEST(PNGImageToBytesTest, TransparencyListsAlphaUpToTheLastTranslucentEntry) {
  Image image = Make(PixelFormat::kPaletted8, 4, 4,
                     {{0, 0, 0, 255}, {1, 1, 1, 10}, {2, 2, 2, 255}, {3, 3, 3, 255}});
  auto png = PNGImageToBytes(image);
  ASSERT_FALSE(png.err);
  // Signature, IHDR (25 bytes), PLTE (12 + 12 bytes), then tRNS: its length is 2.
  const size_t trns = 8 + 25 + 24;
  // A chunk opens with a 4-byte length and then a 4-byte type. With trns at 57, the type sits in
  // bytes 61 to 64 and the low byte of the big-endian length at 60.
  ASSERT_EQ(std::string(png.value.begin() + trns + 4, png.value.begin() + trns + 8), "tRNS");
  // Only entry 1 is translucent, so entries 0 and 1 are listed.
  EXPECT_EQ(png.value[trns + 3], 2);
}

TEST(PNGImageToBytesTest, ImpossibleImagesAreErrorsWithoutBytes) {
  Image bad_index = Make(PixelFormat::kPaletted8, 4, 4, {{0, 0, 0, 255}});
  // With one entry the builder yields only index 0, so this is the one bad pixel.
  bad_index.pixels[5] = 3;
  struct Case {
    const char* name;
    Image image;
    const char* error;
  };
  // Each case must stop at a different check; the last has 5 bytes where 4 x 4 RGB takes 48.
  const Case cases[] = {
      {"empty", Image{0, 0, 0, 5, PixelFormat::kRgb8, {}, {}}, "empty image"},
      {"index past the palette", bad_index, "palette index out of range"},
      {"pixels missing", Image{0, 0, 4, 4, PixelFormat::kRgb8, Bytes(5), {}}, "does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = PNGImageToBytes(c.image);
    EXPECT_THAT(png.err.Text(), HasSubstr(c.error));
    EXPECT_TRUE(png.value.empty());
  }
}

}  // namespace
}  // namespace core::imaging
