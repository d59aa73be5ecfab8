/*
 * Exercises the public decoding calls on pictures made in memory and on PNG files from the corpus.
 * Most tests are tables of cases run through one loop, with SCOPED_TRACE naming the case that
 * failed. They cover header reads, edge dimensions, the pixel format each kind of file decodes to,
 * the size limit and the errors for damaged input.
 */
#include "imaging/image_decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "imaging/png_encode.h"
#include "testing/image_fixture.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace core::imaging {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;

class ImageDecodeTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

Bytes RgbPng(int w, int h) {
  Image image{0, 0, w, h, PixelFormat::kRgb8, testing::TwoToneRgb(w, h), {}};
  return PNGImageToBytes(image).value;
}

TEST_F(ImageDecodeTest, HeaderGivesSizeAndTheDecodersFormatName) {
  struct Case {
    const char* name;
    Bytes file;
    DecodeConfig want;
  };
  const Case cases[] = {
      {"jpeg", testing::MakeJpeg(321, 123), {321, 123, "jpeg"}},
      {"png", RgbPng(77, 55), {77, 55, "png"}},
      // A GIF's header size is its logical screen, not its first frame.
      {"gif", testing::MakeGif({300, 200, 10, 5, 50, 40}), {300, 200, "gif"}},
  };
  // Each case goes through both ways in, a path and a byte buffer, which must agree on the format
  // name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Write("image", c.file);
    auto from_file = readDecodeConfig(path);
    ASSERT_FALSE(from_file.err) << from_file.err.Text();
    EXPECT_EQ(from_file.value.width, c.want.width);
    EXPECT_EQ(from_file.value.height, c.want.height);
    EXPECT_EQ(from_file.value.format, c.want.format);
    auto from_bytes = DecodeConfigOf(c.file);
    ASSERT_FALSE(from_bytes.err);
    EXPECT_EQ(from_bytes.value.format, c.want.format);
  }
}

// For a GIF the result is the frame's offset plus its size, 10 + 50 = 60 by 5 + 40 = 45, and not
// the 100 x 100 screen. The JPEG and PNG cases have no offset, so their edges are the plain width
// and height.
TEST_F(ImageDecodeTest, DimensionsAreTheRightAndBottomEdges) {
  struct Case {
    const char* name;
    Bytes file;
    int want_w, want_h;
  };
  const Case cases[] = {
      {"jpeg", testing::MakeJpeg(321, 123), 321, 123},
      {"png", RgbPng(77, 55), 77, 55},
      {"gif frame 50x40 at (10, 5)", testing::MakeGif({100, 100, 10, 5, 50, 40}), 60, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dimensions d = GetDimensions(dir_.Write("image", c.file));
    ASSERT_FALSE(d.err) << d.err.Text();
    EXPECT_EQ(d.width, c.want_w);
    EXPECT_EQ(d.height, c.want_h);
  }
  EXPECT_THAT(GetDimensions(dir_.Path("missing")).err.Text(), HasSubstr("No such file"));
}

TEST_F(ImageDecodeTest, GifFirstFrameKeepsPaletteTransparencyAndRowOrder) {
  for (bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "progressive");
    // A 33 x 21 frame at (3, 2) on a 40 x 30 screen, with index 5 transparent. The expected pixels
    // are the same for both settings, so an interlaced frame must come back with its rows in
    // top-to-bottom order.
    const Bytes gif = testing::MakeGif({40, 30, 3, 2, 33, 21, interlace, 5});
    auto image = DecodeImage(gif);
    ASSERT_FALSE(image.err) << image.err.Text();
    const Image& m = image.value;
    EXPECT_EQ(m.format, PixelFormat::kPaletted8);
    EXPECT_EQ(m.x, 3);
    EXPECT_EQ(m.y, 2);
    ASSERT_EQ(m.width, 33);
    ASSERT_EQ(m.height, 21);
    for (int y = 0; y < m.height; ++y) {
      for (int x = 0; x < m.width; ++x) {
        ASSERT_EQ(m.pixels[y * m.width + x], testing::GifIndexAt(x, y)) << x << "," << y;
      }
    }
    ASSERT_EQ(m.palette.size(), 16u);
    EXPECT_EQ(m.palette[3], (PaletteEntry{48, 48, 48, 255}));
    EXPECT_EQ(m.palette[5].a, 0);
  }
}

TEST_F(ImageDecodeTest, JpegColourModelsDecodeToGrayOrRgb) {
  struct Case {
    const char* name;
    int channels;
    PixelFormat want;
  };
  const Case cases[] = {{"gray", 1, PixelFormat::kGray8},
                        {"YCbCr", 3, PixelFormat::kRgb8},
                        {"Adobe CMYK", 4, PixelFormat::kRgb8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = DecodeImage(testing::MakeJpeg(64, 48, c.channels, 95));
    ASSERT_FALSE(image.err) << image.err.Text();
    EXPECT_EQ(image.value.format, c.want);
    ASSERT_EQ(image.value.pixels.size(), image.value.RowBytes() * 48);
    if (c.channels == 1) continue;
    // The two-tone picture again: red on the left, blue on the right.
    const uint8_t* left = &image.value.pixels[(24 * 64 + 8) * size_t{3}];
    // Both samples lie in row 24, the middle of 48, at columns 8 and 56 of 64, near the left and
    // right sides. The tolerance of 25 allows for lossy coding and the colour conversions.
    const uint8_t* right = &image.value.pixels[(24 * 64 + 56) * size_t{3}];
    EXPECT_NEAR(left[0], 200, 25);
    EXPECT_NEAR(left[2], 30, 25);
    EXPECT_NEAR(right[0], 40, 25);
    EXPECT_NEAR(right[2], 210, 25);
  }
}

TEST_F(ImageDecodeTest, CorpusPngFormatsMapToEightBitImages) {
  struct Case {
    const char* file;
    PixelFormat want;
  };
  const Case cases[] = {
      {"png/basn0g01-gray1.png", PixelFormat::kGray8},
      {"png/basn0g16-gray16.png", PixelFormat::kGray8},
      {"png/basn2c08-rgb8.png", PixelFormat::kRgb8},
      {"png/basi3p08-pal8-interlaced.png", PixelFormat::kPaletted8},
      {"png/basi6a08-rgba8-interlaced.png", PixelFormat::kRgba8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto image = openImage(std::string(CORE_CORPUS_DIR) + "/" + c.file);
    ASSERT_FALSE(image.err) << image.err.Text();
    EXPECT_EQ(image.value.format, c.want);
    // The buffer holds exactly height rows of RowBytes, the same condition BoxReduce demands of
    // its input.
    EXPECT_EQ(image.value.pixels.size(), image.value.RowBytes() * image.value.height);
    if (c.want == PixelFormat::kPaletted8) {
      for (uint8_t index : image.value.pixels) ASSERT_LT(index, image.value.palette.size());
    }
  }
  // One bit per pixel becomes black and white, not 0 and 1.
  auto bits = openImage(std::string(CORE_CORPUS_DIR) + "/png/basn0g01-gray1.png");
  for (uint8_t v : bits.value.pixels) ASSERT_TRUE(v == 0 || v == 255) << int{v};
}

// 20000 x 20000 is 400,000,000 pixels, above 2^28 = 268,435,456. The files still hold the data of
// a 16 x 16 picture, so getting this message, and not a decoding error, shows that the declared
// size was judged first.
TEST_F(ImageDecodeTest, FullDecodeAboveTwoToThe28PixelsIsRefusedFromTheHeader) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"jpeg", testing::WithDeclaredSize(testing::MakeJpeg(16, 16), 20000, 20000)},
      {"png", testing::PngWithDeclaredSize(RgbPng(16, 16), 20000, 20000)},
      {"gif", testing::GifWithDeclaredSize(testing::MakeGif({16, 16, 0, 0, 16, 16}), 20000, 20000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = openImage(dir_.Write("big", c.file));
    EXPECT_THAT(image.err.Text(), HasSubstr("20000x20000 pixels is above the limit of 268435456"));
  }
}

TEST_F(ImageDecodeTest, DamagedFilesGiveTheDecodersErrorQuietly) {
  const Bytes gif = testing::MakeGif({20, 20, 0, 0, 20, 20});
  Bytes bad_crc = RgbPng(20, 20);
  // The signature takes 8 bytes, the chunk length and type 4 each and the IHDR data 13, so the CRC
  // fills bytes 29 to 32.
  bad_crc[30] ^= 1;  // inside IHDR's CRC
  struct Case {
    const char* name;
    Bytes file;
    const char* prefix;
  };
  // The misplaced GIF frame reaches 10 + 20 = 30 on a screen 20 wide. The GIF without an image is
  // cut after the 13 bytes of header and screen descriptor and the 16 colours of 3 bytes each. A
  // prefix names the decoder that must have reported the error; the last case must fail before any
  // decoder is chosen.
  const Case cases[] = {
      {"png with a bad CRC", bad_crc, "png: "},
      {"gif frame outside the screen", testing::MakeGif({20, 20, 10, 10, 20, 20}), "gif: "},
      {"gif without an image", Bytes(gif.begin(), gif.begin() + 13 + 48), "gif: "},
      {"jpeg with only its start marker", Bytes{0xFF, 0xD8}, "jpeg: "},
      {"unknown", Bytes{'G', 'I', 'F'}, "unknown image format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing starts before the decode, so that a message a library prints on its own is caught;
    // errors may travel only through the returned value.
    testing::OutputCapture capture;
    auto image = openImage(dir_.Write("bad", c.file));
    EXPECT_THAT(image.err.Text(), ::testing::StartsWith(c.prefix));
    EXPECT_TRUE(capture.Lines().empty());
  }
}

}  // namespace
}  // namespace core::imaging
