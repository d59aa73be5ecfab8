// A grey profile on a PNG result in colour (a palette, or RGB): the result's colours are
// converted through the profile into sRGB and it carries no colour chunk; colours that a
// grey profile cannot describe leave the result as the tool wrote it.
#include "engine/carry_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "format/png_colour.h"
#include "format/png_layout.h"
#include "imaging/image_decode.h"
#include "imaging/png_encode.h"
#include "testing/byte_builders.h"
#include "testing/file_text.h"
#include "testing/grey_profile.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace core::engine {
namespace {

using namespace testing::bytes;

// `png` with an iCCP chunk of `profile` directly after IHDR.
Bytes WithProfile(const Bytes& png, const Bytes& profile) {
  Bytes out = PngSignature();
  for (const format::PngChunkView& c : format::ListPngChunks(png).chunks) {
    out.insert(out.end(), c.whole.begin(), c.whole.end());
    if (c.type == "IHDR") {
      out = Cat({out, PngChunk("iCCP", Cat({Of("grey"), Bytes{0, 0}, Deflate(profile)}))});
    }
  }
  return out;
}

Bytes Encoded(imaging::PixelFormat format, const Bytes& pixels,
              std::vector<imaging::PaletteEntry> palette = {}) {
  imaging::Image image;
  image.width = 2;
  image.height = 1;
  image.format = format;
  image.pixels = pixels;
  image.palette = std::move(palette);
  return imaging::PNGImageToBytes(image).value;
}

TEST(CarryMetadataTest, GreyProfileOnAColourResultIsAppliedToItsColours) {
  testing::OutputCapture quiet;
  testing::TempDir dir;
  const std::string original = dir.Write(
      "in.png",
      WithProfile(Encoded(imaging::PixelFormat::kGray8, {128, 255}), testing::LinearGreyProfile()));
  // Linear light 128 is shown as sRGB 188; black and white stay.
  struct Case {
    const char* name;
    Bytes result;
    Bytes shown;  // red, green, blue of the two pixels; empty: the result stays as it is
  } cases[] = {
      {"palette",
       Encoded(imaging::PixelFormat::kPaletted8, {0, 1}, {{128, 128, 128, 255}, {0, 0, 0, 255}}),
       {188, 188, 188, 0, 0, 0}},
      {"RGB",
       Encoded(imaging::PixelFormat::kRgb8, {128, 128, 128, 255, 255, 255}),
       {188, 188, 188, 255, 255, 255}},
      {"RGB that is not grey", Encoded(imaging::PixelFormat::kRgb8, {200, 10, 10, 0, 0, 0}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = dir.Write("out.png", c.result);
    ASSERT_FALSE(CarryMetadata(original, result));
    const Bytes out = testing::ReadFileBytes(result);
    if (c.shown.empty()) {
      EXPECT_EQ(out, c.result);
      continue;
    }
    EXPECT_EQ(format::PngColourType(out), format::PngColourType(c.result));
    for (const format::PngChunkView& chunk : format::ListPngChunks(out).chunks) {
      EXPECT_NE(chunk.type, "iCCP");
      EXPECT_NE(chunk.type, "gAMA");
    }
    auto image = imaging::DecodeImage(out);
    ASSERT_FALSE(image.err) << image.err.Text();
    Bytes shown;
    for (int i = 0; i < 2; ++i) {
      const uint8_t* p = &image.value.pixels[i * imaging::ChannelsOf(image.value.format)];
      if (image.value.format == imaging::PixelFormat::kPaletted8) {
        const imaging::PaletteEntry& e = image.value.palette[*p];
        shown.insert(shown.end(), {e.r, e.g, e.b});
      } else {
        shown.insert(shown.end(), {p[0], p[1], p[2]});
      }
    }
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i], c.shown[i], 1) << i;
  }
}

}  // namespace
}  // namespace core::engine
