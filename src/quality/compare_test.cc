// What a comparison sees: images as a viewer shows them (orientation, profiles, gamma, alpha,
// a resized result) and the pairs it refuses. Fixtures are built here from small pictures; the
// figures that depend on a profile are checked against the profile's own curve.
#include "quality/compare.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <turbojpeg.h>

#include <cmath>
#include <string>

#include "imaging/orientation.h"
#include "imaging/png_encode.h"
#include "imaging/resize.h"
#include "quality/difference_map.h"
#include "quality/linear_colour.h"
#include "testing/byte_builders.h"
#include "testing/grey_profile.h"
#include "testing/image_fixture.h"
#include "testing/temp_dir.h"

namespace core::quality {
namespace {

using testing::Bytes;

// Pixels depend only on position and channel, so equal arguments give equal pictures. The 60 added
// in every other band of four columns makes hard edges: x=4, y=1, c=1 gives 28 + 13 + 50 + 60 =
// 151. With kRgba8 the alpha channel gets such values too, so a test that cares about alpha sets
// it afterwards.
imaging::Image Picture(int w, int h, imaging::PixelFormat format) {
  imaging::Image image;
  image.width = w;
  image.height = h;
  image.format = format;
  const int channels = imaging::ChannelsOf(format);
  image.pixels.resize(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        image.pixels[(static_cast<size_t>(y) * w + x) * channels + c] =
            static_cast<uint8_t>((x * 7 + y * 13 + c * 50 + (x / 4 % 2) * 60) % 256);
      }
    }
  }
  return image;
}

Bytes Png(const imaging::Image& image) {
  auto png = imaging::PNGImageToBytes(image);
  EXPECT_FALSE(png.err);
  return png.value;
}

// `png` with `chunk` right behind IHDR.
Bytes WithChunk(const Bytes& png, const Bytes& chunk) {
  // The first 33 bytes are the 8-byte PNG signature and the IHDR chunk: 4 of length, 4 of type, 13
  // of data and 4 of CRC. When calls are nested, the chunk of the outer call ends up in front of
  // the inner one's.
  Bytes out(png.begin(), png.begin() + 33);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// The chunk's data is a profile name, the zero byte that ends it, a zero byte for the compression
// method (deflate) and the compressed profile.
Bytes IccpChunk(const Bytes& profile) {
  Bytes data = testing::bytes::Of("profile");
  data.push_back(0);
  data.push_back(0);
  const Bytes deflated = testing::bytes::Deflate(profile);
  data.insert(data.end(), deflated.begin(), deflated.end());
  return testing::bytes::PngChunk("iCCP", data);
}

// An RGB profile with wide primaries, a D65 white point and a plain 2.2 gamma. One curve serves
// all three channels and is therefore freed once, after the profile has been created from it.
Bytes DisplayP3Profile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &p3, curves);
  cmsFreeToneCurve(curve);
  cmsUInt32Number size = 0;
  // With a null buffer the call only reports the size needed; the second call fills the buffer
  // allocated from it.
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

// The linear light of the first pixel of the file at `path`.
std::array<float, 3> FirstPixel(const std::string& path) {
  auto stored = DecodeForMetric(path, kDefaultMaxPixels);
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_FALSE(stored.err) << stored.err.Text();
  auto linear = ToLinear(stored.value, std::nullopt);
  EXPECT_FALSE(linear.err);
  return {linear.value.plane[0][0], linear.value.plane[1][0], linear.value.plane[2][0]};
}

TEST(CompareTest, IdenticalPixelsAloneScoreOneHundred) {
  testing::TempDir dir;
  const imaging::Image picture = Picture(40, 30, imaging::PixelFormat::kRgb8);
  imaging::Image changed = picture;
  // Flips one bit of a single red sample, at x=20, y=15, changing it by 64. One sample in the
  // whole picture is enough to lose both the score of 100 and the reading.
  changed.pixels[(15 * 40 + 20) * 3] ^= 0x40;
  const std::string a = dir.Write("a.png", Png(picture));
  const std::string same = dir.Write("same.png", Png(picture));
  const std::string other = dir.Write("other.png", Png(changed));

  auto identical = CompareFiles(a, same);
  ASSERT_FALSE(identical.err);
  EXPECT_EQ(identical.value.score, 100.0);
  EXPECT_EQ(identical.value.reading, "identical");

  auto differs = CompareFiles(a, other);
  ASSERT_FALSE(differs.err);
  EXPECT_LT(differs.value.score, 100.0);
  EXPECT_NE(differs.value.reading, "identical");
}

// A stop request ends the score and the map early, with ErrStopped, on a pair that differs:
// asked before the first row, after some rows of the first scale, and at the map's pass.
TEST(CompareTest, AStopRequestEndsTheWorkWithErrStopped) {
  testing::TempDir dir;
  const imaging::Image picture = Picture(300, 200, imaging::PixelFormat::kRgb8);
  imaging::Image changed = picture;
  // A step of 7 samples over 3 channels reaches red, green and blue in turn and spreads the change
  // over the whole picture, so the planes differ and the metric has to run.
  for (size_t i = 0; i < changed.pixels.size(); i += 7) changed.pixels[i] ^= 0x10;
  auto pair = PreparePair(dir.Write("a.png", Png(picture)), dir.Write("b.png", Png(changed)));
  ASSERT_FALSE(pair.err);
  for (int after : {0, 1, 3}) {
    SCOPED_TRACE(after);
    int asked = 0;
    // Answers false `after` times and true from then on: with 1, the first question passes and the
    // second stops the work. The counter is shared by reference, so it is reset before the map's
    // run.
    const StopCheck stop = [&] { return asked++ >= after; };
    EXPECT_EQ(ComparePrepared(pair.value, nullptr, stop).err, ErrStopped);
    asked = 0;
    EXPECT_EQ(DifferenceMapOf(pair.value, stop).err, ErrStopped);
  }
  int asked = 0;
  // This check counts its calls and never stops, since the count is positive by the time it is
  // compared. More than 3 calls in a full run prove that the case with `after` = 3, which needs a
  // fourth question, does stop the score midway.
  auto whole = ComparePrepared(pair.value, nullptr, [&] { return ++asked < 0; });
  ASSERT_FALSE(whole.err);
  EXPECT_GT(asked, 3);
  // A check that never fires must leave the score exactly as it is without one.
  EXPECT_EQ(whole.value.score, ComparePrepared(pair.value).value.score);
}

TEST(CompareTest, OrientationIsAppliedAsAViewerShowsIt) {
  testing::TempDir dir;
  const int w = 48, h = 32;
  const Bytes jpeg = testing::EncodeJpegRgb(testing::QuadrantRgb(w, h), w, h, 95);
  // Orientation 6 means a quarter turn for display, so the 48 x 32 stored pixels are shown as 32 x
  // 48.
  const Bytes turned = testing::WithSegmentFirst(jpeg, 0xE1, testing::ExifPayload({}, 6));
  const std::string tagged = dir.Write("tagged.jpg", turned);
  // The same stored pixels turned by hand, without a tag, losslessly.
  auto plain = imaging::DecodeImage(jpeg);
  ASSERT_FALSE(plain.err);
  // PNG keeps the turned pixels exactly, which lets the test demand identity; encoding them as
  // JPEG again could alter them.
  const std::string upright = dir.Write("upright.png", Png(imaging::Orient(plain.value, 6)));

  auto stored = DecodeForMetric(tagged, kDefaultMaxPixels);
  ASSERT_FALSE(stored.err);
  EXPECT_EQ(stored.value.width, h);
  EXPECT_EQ(stored.value.height, w);
  auto result = CompareFiles(tagged, upright);
  ASSERT_FALSE(result.err) << result.err.Text();
  EXPECT_TRUE(result.value.identical);
  // Had the sizes been compared before the turn, 48 x 32 against 32 x 48 would have caused
  // scaling.
  EXPECT_FALSE(result.value.scaled);
}

TEST(CompareTest, ProfilesGammaAndGreyGiveTheirOwnLinearLight) {
  testing::TempDir dir;
  imaging::Image red = Picture(8, 8, imaging::PixelFormat::kRgb8);
  for (size_t i = 0; i < red.pixels.size(); i += 3)
    red.pixels[i] = 255, red.pixels[i + 1] = 0, red.pixels[i + 2] = 0;
  // A wide-gamut red lies outside sRGB: more than full red, negative green, kept unclipped.
  const auto p3 =
      FirstPixel(dir.Write("p3.png", WithChunk(Png(red), IccpChunk(DisplayP3Profile()))));
  EXPECT_GT(p3[0], 1.05f);
  EXPECT_LT(p3[1], -0.02f);

  imaging::Image grey = Picture(8, 8, imaging::PixelFormat::kGray8);
  std::fill(grey.pixels.begin(), grey.pixels.end(), 128);
  // A linear grey profile: 128 is half the light, where sRGB would read about 0.216.
  const auto linearGrey = FirstPixel(
      dir.Write("grey.png", WithChunk(Png(grey), IccpChunk(testing::LinearGreyProfile()))));
  // 128 / 255 is about 0.502, far enough from the sRGB reading that the tolerance cannot hide an
  // ignored profile.
  EXPECT_NEAR(linearGrey[0], 128.0 / 255.0, 2e-3);
  // Grey has to reach all three planes as exactly the same value, not just a close one.
  EXPECT_EQ(linearGrey[0], linearGrey[1]);
  EXPECT_EQ(linearGrey[1], linearGrey[2]);
  const auto srgbGrey = FirstPixel(dir.Write("plain.png", Png(grey)));
  EXPECT_NEAR(srgbGrey[0], 0.2158, 1e-3);

  // A file gamma of 0.5 without chromaticities: linear = stored^2, sRGB's primaries.
  Bytes gama = {0, 0, 0xC3, 0x50};  // 50000
  const auto gamma = FirstPixel(
      dir.Write("gamma.png", WithChunk(Png(grey), testing::bytes::PngChunk("gAMA", gama))));
  // The chunk stores gamma times 100000, so 50000 is 0.5 and the exponent is 1 / 0.5 = 2. That
  // gives about 0.252 for 128, clearly apart from the 0.2158 of sRGB.
  EXPECT_NEAR(gamma[0], std::pow(128.0 / 255.0, 2.0), 1e-3);
  // A sRGB chunk wins over gAMA, as does iCCP over both.
  const auto srgbChunk = FirstPixel(
      dir.Write("srgb.png", WithChunk(WithChunk(Png(grey), testing::bytes::PngChunk("gAMA", gama)),
                                      testing::bytes::PngChunk("sRGB", {0}))));
  // Both chunks are present, with sRGB ahead of gAMA in the file; obeying gAMA would give about
  // 0.252 here.
  EXPECT_NEAR(srgbChunk[0], 0.2158, 1e-3);
}

TEST(CompareTest, AlphaOfTheOriginalCountsOverDarkAndLight) {
  testing::TempDir dir;
  imaging::Image original = Picture(32, 32, imaging::PixelFormat::kRgba8);
  // Alpha bytes sit at 3, 7, 11 and so on, so the remainder by 8 alternates between 3 and 7: even
  // columns become fully transparent and odd ones opaque.
  for (size_t i = 3; i < original.pixels.size(); i += 4) original.pixels[i] = i % 8 == 3 ? 0 : 255;
  // Colour under full transparency does not show.
  imaging::Image hidden = original;
  for (size_t i = 3; i < hidden.pixels.size(); i += 4) {
    // Index i - 3 is the red sample of the same pixel. It is inverted only where alpha is 0, so
    // blending has to remove the whole change under both backgrounds.
    if (hidden.pixels[i] == 0) hidden.pixels[i - 3] ^= 0xFF;
  }
  const std::string a = dir.Write("a.png", Png(original));
  auto same = CompareFiles(a, dir.Write("hidden.png", Png(hidden)));
  ASSERT_FALSE(same.err);
  EXPECT_TRUE(same.value.identical);

  // An opaque result: the lower of the two backgrounds' scores.
  imaging::Image opaque = original;
  // The colours that were hidden now show, while the original still shows the background in those
  // columns.
  for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  const std::string b = dir.Write("opaque.png", Png(opaque));
  auto pair = PreparePair(a, b);
  ASSERT_FALSE(pair.err);
  double lowest = 100;
  // Repeats by hand what ComparePrepared does for a pair whose original has alpha. The same
  // functions get the same input, so the scores can be compared for exact equality.
  for (float background : {0.1f, 0.9f}) {
    auto x = ToLinear(pair.value.original, background);
    auto y = ToLinear(pair.value.result, background);
    auto scales = ComputeScales(std::move(x.value), std::move(y.value));
    ASSERT_FALSE(scales.err);
    lowest = std::min(lowest, ScoreOf(scales.value));
  }
  auto result = ComparePrepared(pair.value);
  ASSERT_FALSE(result.err);
  EXPECT_EQ(result.value.score, lowest);
  // A score under 90 also shows that the 99.99 cap played no part in the equality above.
  EXPECT_LT(result.value.score, 90);
}

TEST(CompareTest, AResizedResultIsComparedWithTheOriginalScaledToItsSize) {
  testing::TempDir dir;
  const imaging::Image original = Picture(64, 48, imaging::PixelFormat::kRgb8);
  // Halved with the same resampler that PreparePair applies to the original, so both routes lead
  // to the same 32 x 24 samples.
  auto smaller = imaging::Resample(original, 32, 24);
  ASSERT_FALSE(smaller.err);
  auto result =
      CompareFiles(dir.Write("a.png", Png(original)), dir.Write("b.png", Png(smaller.value)));
  ASSERT_FALSE(result.err) << result.err.Text();
  EXPECT_TRUE(result.value.scaled);
  EXPECT_EQ(result.value.width, 32);
  EXPECT_EQ(result.value.height, 24);
  // Scaled the way the product scales, the pixels are the same.
  EXPECT_TRUE(result.value.identical);
}

TEST(CompareTest, RefusesPairsTooSmallOrTooLarge) {
  testing::TempDir dir;
  struct Case {
    int w, h;
    int64_t maxPixels;
    util::Error expected;
  };
  // Both sides are tried at 7 pixels, then 8 x 8 as the smallest pair accepted. A 40 x 40 picture
  // has 1600 pixels, so a limit of 1600 lets it through and 1599 refuses it: the limit is
  // inclusive.
  const Case cases[] = {
      {7, 20, kDefaultMaxPixels, ErrTooSmall},
      {20, 7, kDefaultMaxPixels, ErrTooSmall},
      {40, 40, 1599, ErrTooLarge},
      {40, 40, 1600, util::Error()},
      {8, 8, kDefaultMaxPixels, util::Error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const imaging::Image picture = Picture(c.w, c.h, imaging::PixelFormat::kRgb8);
    const std::string path = dir.Write("p.png", Png(picture));
    auto result = CompareFiles(path, path, c.maxPixels);
    EXPECT_EQ(result.err, c.expected) << result.err.Text();
  }
  EXPECT_EQ(ErrTooSmall.Text(), "too small to score");
  EXPECT_EQ(ErrTooLarge.Text(), "too large to score");
}

}  // namespace
}  // namespace core::quality
