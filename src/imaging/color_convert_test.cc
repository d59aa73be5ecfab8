/*
 * Checks how CMYK JPEGs decode and how both public conversions turn pixels into sRGB. The CMYK
 * tests share a small picture with one ink mix per quadrant and compare the quadrant centres with
 * the fixtures' expected values, away from the borders where JPEG coding mixes neighbours. The
 * ConvertToSrgb tests use one-row images made from literal bytes, and most of their profiles are
 * read from /usr/share/color/icc, so they depend on the files there. Colours are mostly compared
 * with a tolerance or by order, while formats, sizes, alpha and palette indices must match
 * exactly.
 */
#include "imaging/color_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/file_text.h"
#include "testing/image_fixture.h"
#include "testing/ink_fixture.h"
#include "testing/temp_dir.h"

namespace core::imaging {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;

// The sides differ, so a swapped width and height is noticed. Each quadrant is 16 by 8 pixels.
constexpr int kW = 32;
constexpr int kH = 16;

// The colour at the centre of quadrant q (0 top left ... 3 bottom right) of an RGB image.
std::vector<int> QuadrantCentre(const Image& image, int q) {
  // q % 2 picks the column and q / 2 the row. In a 32 by 16 image q = 3 gives x = 8 + 16 = 24 and
  // y = 4 + 8 = 12, so the byte offset is (12 * 32 + 24) * 3 = 1224. The factor 3 makes this valid
  // for kRgb8 images only.
  const int x = image.width / 4 + (q % 2) * image.width / 2;
  const int y = image.height / 4 + (q / 2) * image.height / 2;
  const size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// EXPECT rather than ASSERT, so that one wrong channel does not hide the other two.
void ExpectNear(const std::vector<int>& got, const uint8_t want[3], int tolerance) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
  }
}

TEST(InkDecodeTest, EachLayoutDecodesToItsStoredInkWithItsMarkerAndProfile) {
  testing::TempDir dir;
  const Bytes profile = testing::TestCmykProfile();
  const Bytes inks = testing::QuadrantInks(kW, kH);
  struct Case {
    const char* name;
    testing::InkLayout layout;
    bool withProfile;
    bool inverted;
  };
  // The last column is the expected inverted flag: true for the Adobe and YCCK layouts, false for
  // plain CMYK. The second and third cases also pin that a missing profile comes back as empty
  // bytes.
  const Case cases[] = {
      {"Adobe CMYK with a profile", testing::InkLayout::kAdobeCmyk, true, true},
      {"Adobe CMYK", testing::InkLayout::kAdobeCmyk, false, true},
      {"plain CMYK", testing::InkLayout::kPlainCmyk, false, false},
      {"YCCK with a profile", testing::InkLayout::kYcck, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(
        "ink.jpg", testing::MakeInkJpeg(inks, kW, kH, c.layout, c.withProfile ? profile : Bytes{}));
    auto config = readDecodeConfig(path);
    ASSERT_FALSE(config.err) << config.err.Text();
    EXPECT_TRUE(config.value.ink);
    auto ink = openCmykImage(path);
    ASSERT_FALSE(ink.err) << ink.err.Text();
    EXPECT_EQ(ink.value.width, kW);
    EXPECT_EQ(ink.value.height, kH);
    EXPECT_EQ(ink.value.inverted, c.inverted);
    EXPECT_EQ(ink.value.icc, c.withProfile ? profile : Bytes{});
    // The stored values, inverted where the marker says so, are the inks written.
    for (int q = 0; q < 4; ++q) {
      const int x = kW / 4 + (q % 2) * kW / 2, y = kH / 4 + (q / 2) * kH / 2;
      for (int ch = 0; ch < 4; ++ch) {
        // The same centre as in QuadrantCentre, but with four bytes per pixel.
        int v = ink.value.pixels[(static_cast<size_t>(y) * kW + x) * 4 + ch];
        // Turns a stored value back into an ink amount, so 55 becomes 200 and one table of inks
        // serves all the layouts. The tolerance below leaves room for JPEG loss.
        if (c.inverted) v = 255 - v;
        EXPECT_NEAR(v, testing::kQuadrantInks[q][ch], 3) << "quadrant " << q << " ink " << ch;
      }
    }
  }
  // Anything but CMYK or YCCK is refused, by text.
  EXPECT_EQ(openCmykImage(dir.Write("rgb.jpg", testing::MakeJpeg(8, 8))).err.Text(),
            ErrNotCmyk.Text());
  EXPECT_EQ(openCmykImage(dir.Write("grey.jpg", testing::MakeJpeg(8, 8, 1))).err.Text(),
            ErrNotCmyk.Text());
  // Reads the rgb.jpg written above, so it has to stay after that check.
  EXPECT_FALSE(readDecodeConfig(dir.path() + "/rgb.jpg").value.ink);
}

// Builds the image in memory, so no JPEG loss enters the comparison. With `inverted` each byte v
// is stored as 255 - v: both variants describe the same inks and should convert to the same
// colours.
CmykImage Inks(bool inverted, Bytes icc) {
  CmykImage image;
  image.width = kW;
  image.height = kH;
  image.pixels = testing::QuadrantInks(kW, kH);
  if (inverted) {
    for (uint8_t& v : image.pixels) v = static_cast<uint8_t>(255 - v);
  }
  image.inverted = inverted;
  image.icc = std::move(icc);
  return image;
}

TEST(CmykToSrgbTest, ThroughTheProfileWhenThereIsOneElseByTheFormula) {
  const Bytes profile = testing::TestCmykProfile();
  // The expected colours come from the ink amounts alone, so a conversion that ignored the flag
  // would fail in one of the two passes.
  for (bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "inverted" : "ink amounts");
    auto viaProfile = CmykToSrgb(Inks(inverted, profile));
    auto viaFormula = CmykToSrgb(Inks(inverted, {}));
    ASSERT_FALSE(viaProfile.err);
    ASSERT_FALSE(viaFormula.err);
    for (const auto* image : {&viaProfile.value, &viaFormula.value}) {
      EXPECT_EQ(image->format, PixelFormat::kRgb8);
      EXPECT_EQ(image->width, kW);
      EXPECT_EQ(image->height, kH);
    }
    for (int q = 0; q < 4; ++q) {
      SCOPED_TRACE(q);
      uint8_t byProfile[3], byFormula[3];
      testing::ExpectedByProfile(testing::kQuadrantInks[q], byProfile);
      testing::ExpectedByFormula(testing::kQuadrantInks[q], byFormula);
      // The route through the profile is allowed a difference of 2, the formula only 1.
      ExpectNear(QuadrantCentre(viaProfile.value, q), byProfile, 2);
      ExpectNear(QuadrantCentre(viaFormula.value, q), byFormula, 1);
    }
  }
}

TEST(CmykToSrgbTest, AProfileThatCannotBeUsedFallsBackToTheFormula) {
  const Bytes rgbProfile =
      testing::ReadFileBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  // The two profiles leave ThroughProfile by different exits: the RGB one opens but has the wrong
  // colour space, the seven bytes of text fail in Open. Neither may surface as an error.
  for (const Bytes& icc : {rgbProfile, Bytes{'n', 'o', 't', ' ', 'i', 'c', 'c'}}) {
    auto image = CmykToSrgb(Inks(true, icc));
    ASSERT_FALSE(image.err);
    for (int q = 0; q < 4; ++q) {
      uint8_t byFormula[3];
      testing::ExpectedByFormula(testing::kQuadrantInks[q], byFormula);
      ExpectNear(QuadrantCentre(image.value, q), byFormula, 1);
    }
  }
}

// Despite its name it builds any format, as a single row: 8 bytes of kRgba8 make a width of 2. The
// width is computed before the move, which may leave `pixels` empty.
Image Rgb(std::vector<uint8_t> pixels, PixelFormat format = PixelFormat::kRgb8) {
  Image image;
  image.format = format;
  image.height = 1;
  image.width = static_cast<int>(pixels.size()) / ChannelsOf(format);
  image.pixels = std::move(pixels);
  return image;
}

TEST(ConvertToSrgbTest, TheSrgbProfileChangesNothingAndAWiderOneSaturates) {
  const Bytes srgb = testing::ReadFileBytes("/usr/share/color/icc/sRGB.icc");
  const Bytes adobe = testing::ReadFileBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  const std::vector<uint8_t> colours = {200, 40, 40, 40, 160, 60, 128, 128, 128, 10, 20, 240};
  auto same = ConvertToSrgb(srgb, Rgb(colours));
  ASSERT_FALSE(same.err) << same.err.Text();
  ASSERT_EQ(same.value.pixels.size(), colours.size());
  // Going through the transform can still round a value, hence the tolerance of 2 instead of
  // equality.
  for (size_t i = 0; i < colours.size(); ++i) EXPECT_NEAR(same.value.pixels[i], colours[i], 2);

  // Adobe RGB's green primary lies outside sRGB: a mid green comes out more saturated.
  auto wide = ConvertToSrgb(adobe, Rgb({40, 160, 60}));
  ASSERT_FALSE(wide.err) << wide.err.Text();
  // An unconverted copy would keep red at 40 and green at 160, so these two bounds show that the
  // profile took effect.
  EXPECT_LT(wide.value.pixels[0], 40 - 10);
  EXPECT_GT(wide.value.pixels[1], 160);
}

TEST(ConvertToSrgbTest, KeepsAlphaAndPaletteIndicesAndTurnsGreyIntoRgb) {
  const Bytes adobe = testing::ReadFileBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  const Bytes grey = testing::ReadFileBytes("/usr/share/color/icc/Gray.icc");

  // Two pixels of one colour with different alpha: the alphas must survive, and the equal reds
  // show that alpha has no influence on the colour.
  auto rgba = ConvertToSrgb(adobe, Rgb({40, 160, 60, 7, 40, 160, 60, 250}, PixelFormat::kRgba8));
  ASSERT_FALSE(rgba.err);
  EXPECT_EQ(rgba.value.format, PixelFormat::kRgba8);
  EXPECT_EQ(rgba.value.pixels[3], 7);
  EXPECT_EQ(rgba.value.pixels[7], 250);
  EXPECT_EQ(rgba.value.pixels[0], rgba.value.pixels[4]);

  // Rgb reads the three bytes as one RGB pixel of width 1; the next lines turn them into three
  // palette indices.
  Image paletted = Rgb({1, 0, 1});
  paletted.format = PixelFormat::kPaletted8;
  paletted.width = 3;
  paletted.palette = {{40, 160, 60, 255}, {128, 128, 128, 90}};
  auto converted = ConvertToSrgb(adobe, paletted);
  ASSERT_FALSE(converted.err);
  EXPECT_EQ(converted.value.format, PixelFormat::kPaletted8);
  EXPECT_EQ(converted.value.pixels, paletted.pixels);
  ASSERT_EQ(converted.value.palette.size(), 2u);
  EXPECT_EQ(converted.value.palette[1].a, 90);
  // The same green as in the test above, whose red also has to fall below 30.
  EXPECT_LT(converted.value.palette[0].r, 30);

  // A grey profile has two ways in: real grey pixels, and RGB pixels with equal channels. Both
  // inputs hold the same four levels, as 4 bytes or as 12, and must give 12 bytes of RGB.
  for (PixelFormat format : {PixelFormat::kGray8, PixelFormat::kRgb8}) {
    const std::vector<uint8_t> levels = {0, 64, 128, 255};
    std::vector<uint8_t> pixels;
    for (uint8_t v : levels) {
      for (int c = 0; c < ChannelsOf(format); ++c) pixels.push_back(v);
    }
    auto out = ConvertToSrgb(grey, Rgb(pixels, format));
    ASSERT_FALSE(out.err) << out.err.Text();
    EXPECT_EQ(out.value.format, PixelFormat::kRgb8);
    ASSERT_EQ(out.value.pixels.size(), levels.size() * 3);
    for (size_t i = 0; i < levels.size(); ++i) {
      EXPECT_EQ(out.value.pixels[i * 3], out.value.pixels[i * 3 + 1]);
      EXPECT_EQ(out.value.pixels[i * 3 + 1], out.value.pixels[i * 3 + 2]);
    }
    // Still ordered from black to white.
    EXPECT_LT(out.value.pixels[3], out.value.pixels[6]);
    // Bytes 0 and 9 are the reds of the first and last pixel, black and white in the input.
    EXPECT_LE(out.value.pixels[0], 2);
    EXPECT_GE(out.value.pixels[9], 253);
  }
}

TEST(ConvertToSrgbTest, RefusesProfilesThatDoNotFitOrDoNotParse) {
  const Bytes grey = testing::ReadFileBytes("/usr/share/color/icc/Gray.icc");
  struct Case {
    const char* name;
    Bytes icc;
    Image image;
    const char* error;
  };
  // Each case stops Convert at a later step: opening the profile, matching its colour space,
  // checking the pixels for grey. The first compares only the prefix, since the rest may be
  // lcms2's own text.
  const Case cases[] = {
      {"not a profile", Bytes(200, 7), Rgb({1, 2, 3}), "icc: "},
      {"CMYK profile on RGB", testing::TestCmykProfile(), Rgb({1, 2, 3}),
       "icc: the profile's colour space does not fit the pixels"},
      {"grey profile on colour", grey, Rgb({10, 200, 30}),
       "icc: a grey profile on pixels that are not grey"},
  };
  for (const Case& c : cases) {
    auto out = ConvertToSrgb(c.icc, c.image);
    EXPECT_THAT(out.err.Text(), HasSubstr(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace core::imaging
