// The WebP converter on JPEGs that cwebp would show turned or cannot read: the real cwebp of the
// tool folder, the result decoded by Debian's dwebp, checked at the quadrants' centres.
#include "imaging/webp_upright.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/intermediate_file.h"
#include "testing/file_text.h"
#include "testing/image_fixture.h"
#include "testing/ink_fixture.h"
#include "testing/temp_dir.h"

namespace core::imaging {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
constexpr format::ImageFormat kJpg = format::ImageFormat::kJpg;

constexpr int kW = 48;  // stored width and height of every test photo
constexpr int kH = 32;

std::vector<int> CentreOf(const Image& image, int q) {
  const int x = image.width / 4 + (q % 2) * image.width / 2;
  const int y = image.height / 4 + (q / 2) * image.height / 2;
  const size_t at = (static_cast<size_t>(y) * image.width + x) * ChannelsOf(image.format);
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

void ExpectColour(const std::vector<int>& got, const uint8_t want[3], int tolerance) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

class WebpUprightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(tools_.folder() + "/cwebp")) << "the tool folder is made by setup.sh";
    // The owner of the cache folder makes its record and scratch folders before it hands
    // the records out (task/cache_access.h).
    for (const char* folder : {"temp", "scratch"}) {
      ASSERT_TRUE(fs::create_directory(cache_.Path(folder)));
    }
    records_ = util::TempRecords(cache_.path());
  }

  // Converts `jpeg` losslessly with the real cwebp and decodes the WebP with dwebp.
  Image ToWebpAndBack(const Bytes& jpeg) {
    const std::string in = dir_.Write("in.jpg", jpeg);
    const std::string webp = dir_.Path("out.webp");
    auto r = CompressWebpUpright(tools_, records_, format::ImageFormat::kJpg, in, webp, true);
    EXPECT_FALSE(r.err) << r.err.Text();
    const std::string png = dir_.Path("back.png");
    ExecuteResult back = imaging::ToolRunner("/usr/bin").Execute("dwebp", {webp, "-o", png});
    EXPECT_TRUE(back.exitedZero) << back.err.Text();
    auto image = openImage(png);
    EXPECT_FALSE(image.err) << image.err.Text();
    fs::remove(webp);
    fs::remove(png);
    return image.value;
  }

  // Nothing of the intermediate is left: no file in the scratch folder, no record.
  void ExpectNothingLeft() {
    for (const char* folder : {"scratch", "temp"}) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(cache_.Path(folder), ec)) {
        ADD_FAILURE() << "left behind: " << entry.path();
      }
    }
  }

  testing::TempDir dir_;
  testing::TempDir cache_;
  util::TempRecords records_;
  const ToolRunner tools_{std::string(CORE_SOURCE_DIR) + "/tools/bin"};
};

// Where the quadrant stored at 0..3 (top left, top right, bottom left, bottom right) is shown,
// for each EXIF orientation, as the stored quadrant seen at each shown position.
constexpr int kShownQuadrants[9][4] = {
    {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 0, 3, 2}, {3, 2, 1, 0}, {2, 3, 0, 1},
    {0, 2, 1, 3}, {2, 0, 3, 1}, {3, 1, 2, 0}, {1, 3, 0, 2},
};

TEST_F(WebpUprightTest, EveryOrientationComesOutUprightAtTheShownSize) {
  const Bytes photo = testing::EncodeJpegRgb(testing::QuadrantRgb(kW, kH), kW, kH);
  for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(::testing::Message() << "orientation " << orientation);
    const Image shown = ToWebpAndBack(
        testing::WithSegmentFirst(photo, 0xE1, testing::ExifPayload({}, orientation)));
    const bool quarter = orientation >= 5;
    EXPECT_EQ(shown.width, quarter ? kH : kW);
    EXPECT_EQ(shown.height, quarter ? kW : kH);
    for (int q = 0; q < 4; ++q) {
      ExpectColour(CentreOf(shown, q), testing::kQuadrantColours[kShownQuadrants[orientation][q]],
                   6);
    }
  }
  ExpectNothingLeft();
}

TEST_F(WebpUprightTest, CmykAndYcckConvertThroughTheirProfileElseByTheFormula) {
  const Bytes profile = testing::TestCmykProfile();
  const Bytes inks = testing::QuadrantInks(kW, kH);
  struct Case {
    const char* name;
    testing::InkLayout layout;
    bool withProfile;
  };
  const Case cases[] = {
      {"Adobe CMYK with a profile", testing::InkLayout::kAdobeCmyk, true},
      {"Adobe CMYK without a profile", testing::InkLayout::kAdobeCmyk, false},
      {"CMYK without an Adobe marker", testing::InkLayout::kPlainCmyk, false},
      {"YCCK with a profile", testing::InkLayout::kYcck, true},
      {"YCCK without a profile", testing::InkLayout::kYcck, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image shown = ToWebpAndBack(
        testing::MakeInkJpeg(inks, kW, kH, c.layout, c.withProfile ? profile : Bytes{}));
    EXPECT_EQ(shown.width, kW);
    EXPECT_EQ(shown.height, kH);
    for (int q = 0; q < 4; ++q) {
      uint8_t want[3];
      if (c.withProfile) {
        testing::ExpectedByProfile(testing::kQuadrantInks[q], want);
      } else {
        testing::ExpectedByFormula(testing::kQuadrantInks[q], want);
      }
      ExpectColour(CentreOf(shown, q), want, 5);
    }
  }
  ExpectNothingLeft();
}

TEST_F(WebpUprightTest, GreyAndUprightJpegsGoToTheEncoderAsTheyAre) {
  const Bytes grey = testing::MakeJpeg(kW, kH, 1);
  const Bytes upright =
      testing::WithSegmentFirst(testing::EncodeJpegRgb(testing::QuadrantRgb(kW, kH), kW, kH), 0xE1,
                                testing::ExifPayload({}, 1));
  for (const Bytes& jpeg : {grey, upright})
    EXPECT_FALSE(NeedsUprightPixels(kJpg, dir_.Write("a.jpg", jpeg)));
  EXPECT_TRUE(NeedsUprightPixels(
      kJpg,
      dir_.Write("b.jpg", testing::WithSegmentFirst(grey, 0xE1, testing::ExifPayload({}, 6)))));
  EXPECT_FALSE(NeedsUprightPixels(format::ImageFormat::kPng, dir_.Path("b.jpg")));

  // A grey JPEG turned by its orientation is still grey when it reaches the encoder.
  auto pixels = UprightPixels(kJpg, dir_.Path("b.jpg"));
  ASSERT_FALSE(pixels.err) << pixels.err.Text();
  EXPECT_EQ(pixels.value.format, PixelFormat::kGray8);
  EXPECT_EQ(pixels.value.width, kH);
  EXPECT_EQ(pixels.value.height, kW);
}

// A stand-in cwebp that notes what it was given (the input path, its mode, the records that
// exist while it runs) and copies its input to the output.
constexpr const char* kSpyCwebp = R"(#!/bin/sh
here=$(dirname "$0")
for a; do last="$a"; done
printf '%s' "$last" > "$here/input"
stat -c '%a' "$last" > "$here/mode"
cat "$RECORDS"/* > "$here/records" 2>/dev/null
while [ $# -gt 0 ]; do [ "$1" = "-o" ] && cp "$last" "$2"; shift; done
exit 0
)";

TEST_F(WebpUprightTest, OneRecordedPrivateIntermediateInTheScratchFolderGoneAfterwards) {
  testing::TempDir tools;
  const std::string spy = tools.Path("cwebp");
  std::ofstream(spy) << std::string(kSpyCwebp).replace(std::string(kSpyCwebp).find("$RECORDS"), 8,
                                                       cache_.Path("temp"));
  fs::permissions(spy, fs::perms::owner_all);

  const std::string in = dir_.Write(
      "in.jpg",
      testing::WithSegmentFirst(testing::MakeJpeg(kW, kH), 0xE1, testing::ExifPayload({}, 8)));
  auto r = CompressWebpUpright(ToolRunner(tools.path()), records_, kJpg, in, dir_.Path("out.webp"),
                               false);
  ASSERT_FALSE(r.err) << r.err.Text();

  const std::string given = testing::ReadFileText(tools.Path("input"));
  EXPECT_EQ(fs::path(given).parent_path(), fs::path(cache_.Path("scratch")));
  EXPECT_EQ(testing::ReadFileText(tools.Path("mode")), "600\n");
  EXPECT_THAT(testing::ReadFileText(tools.Path("records")), ::testing::HasSubstr(given));
  EXPECT_FALSE(fs::exists(given));
  // A name the cache's rules know, so that one a killed run left never makes them refuse the
  // folder.
  EXPECT_TRUE(IsIntermediateName(fs::path(given).filename().string())) << given;
  // What the encoder read is the upright picture.
  auto seen = openImage(dir_.Path("out.webp"));
  ASSERT_FALSE(seen.err) << seen.err.Text();
  EXPECT_EQ(seen.value.width, kH);
  EXPECT_EQ(seen.value.height, kW);
  ExpectNothingLeft();

  // Without a cache folder the intermediate goes to the system's temporary folder, unrecorded.
  auto bare = CompressWebpUpright(ToolRunner(tools.path()), util::TempRecords(), kJpg, in,
                                  dir_.Path("out2.webp"), false);
  ASSERT_FALSE(bare.err) << bare.err.Text();
  const std::string elsewhere = testing::ReadFileText(tools.Path("input"));
  EXPECT_EQ(fs::path(elsewhere).parent_path(), fs::temp_directory_path());
  EXPECT_EQ(testing::ReadFileText(tools.Path("mode")), "600\n");
  EXPECT_FALSE(fs::exists(elsewhere));

  // With the scratch folder refused by its owner it goes there as well, still recorded.
  auto refused = CompressWebpUpright(ToolRunner(tools.path()), records_.WithoutScratchFolder(),
                                     kJpg, in, dir_.Path("out3.webp"), false);
  ASSERT_FALSE(refused.err) << refused.err.Text();
  const std::string outside = testing::ReadFileText(tools.Path("input"));
  EXPECT_EQ(fs::path(outside).parent_path(), fs::temp_directory_path());
  EXPECT_THAT(testing::ReadFileText(tools.Path("records")), ::testing::HasSubstr(outside));
  ExpectNothingLeft();
}

}  // namespace
}  // namespace core::imaging
