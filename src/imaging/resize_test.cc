/*
 * Checks resampling in memory and the route from an image file to a resized image, optionally
 * written as a PNG. The resampling tests build their images by hand and read output pixels or
 * error texts. The file tests work in a temporary directory held by the fixture, so they can also
 * check what a call leaves on disk.
 */
#include "imaging/resize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "imaging/png_encode.h"
#include "testing/file_text.h"
#include "testing/image_fixture.h"
#include "testing/temp_dir.h"

namespace core::imaging {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;

TEST(ResampleTest, TransparentPixelsDoNotBleedTheirColour) {
  // Left half: fully transparent green; right half: opaque red.
  Image image{0, 0, 100, 60, PixelFormat::kPaletted8, {}, {{0, 255, 0, 0}, {255, 0, 0, 255}}};
  image.pixels.resize(size_t{100} * 60);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) image.pixels[y * 100 + x] = x < 50 ? 0 : 1;
  }
  // Neither side divides evenly: an output column covers 100/37, about 2.7, source columns. Column
  // 18 spans roughly 48.6 to 51.4 and mixes transparent green with opaque red, which is where a
  // filter that ignores alpha would show green.
  auto out = Resample(image, 37, 23);
  ASSERT_FALSE(out.err) << out.err.Text();
  ASSERT_EQ(out.value.format, PixelFormat::kRgba8);
  ASSERT_EQ(out.value.pixels.size(), 37u * 23 * 4);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      const uint8_t* p = &out.value.pixels[static_cast<size_t>(y * 37 + x) * 4];
      if (p[3] < 16) continue;  // transparent enough that its colour does not matter
      EXPECT_LT(p[1], 40) << "green bled into " << x << "," << y;
    }
  }
  // Row 11 is the middle one. Column 2 maps to source columns near 7 and column 34 to those near
  // 93, far from the colour edge at 50.
  EXPECT_EQ(out.value.pixels[(11 * 37 + 2) * 4 + 3], 0);     // far left: transparent
  EXPECT_EQ(out.value.pixels[(11 * 37 + 34) * 4 + 3], 255);  // far right: opaque
}

TEST(ResampleTest, RefusesSizesThatAreEmptyOrAboveTheLimit) {
  Image image{0, 0, 4, 4, PixelFormat::kGray8, Bytes(16, 9), {}};
  EXPECT_THAT(Resample(image, 0, 5).err.Text(), HasSubstr("not positive"));
  EXPECT_THAT(Resample(image, 5, -1).err.Text(), HasSubstr("not positive"));
  EXPECT_THAT(Resample(image, 20000, 20000).err.Text(), HasSubstr("above the limit"));
}

class ResizePNGTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(ResizePNGTest, GivesExactlyTheSizeAndWritesAPngOnlyWhenAskedTo) {
  const std::string input = dir_.Path("in.jpg");
  testing::WriteFileBytes(input, testing::MakeJpeg(300, 200));

  auto in_memory = ResizePNG(input, "", 77, 201);
  ASSERT_FALSE(in_memory.err) << in_memory.err.Text();
  EXPECT_EQ(in_memory.value.width, 77);
  EXPECT_EQ(in_memory.value.height, 201);
  // The one entry is the input: an empty output path writes nothing.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);

  const std::string output = dir_.Path("out.png");
  // Under umask 022 a file created with mode 0666 ends up as 0644, so the check for 0600 below can
  // tell the two apart. The mask is process-wide and is put back before an assertion can leave the
  // test.
  const mode_t old_mask = umask(022);
  auto written = ResizePNG(input, output, 77, 201);
  umask(old_mask);
  ASSERT_FALSE(written.err) << written.err.Text();
  EXPECT_EQ(written.value.width, 77);
  auto decoded = openImage(output);
  ASSERT_FALSE(decoded.err) << decoded.err.Text();
  EXPECT_EQ(decoded.value.width, 77);
  EXPECT_EQ(decoded.value.height, 201);
  struct stat st {};
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  // A file the process makes for its own use is private, whatever the umask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ResizePNGTest, ErrorsComeBackAndLeaveNoFile) {
  const std::string output = dir_.Path("out.png");
  // The request is refused before the input is even opened.
  EXPECT_THAT(ResizePNG(dir_.Path("missing.png"), output, 20000, 20000).err.Text(),
              HasSubstr("above the limit"));
  EXPECT_THAT(ResizePNG(dir_.Path("missing.png"), output, 10, 10).err.Text(),
              HasSubstr("No such file"));
  const std::string input = dir_.Path("in.png");
  // The input exists this time, so the missing file can only be the output's folder.
  testing::WriteFileBytes(input, testing::MakeGif({8, 8, 0, 0, 8, 8}));
  EXPECT_THAT(ResizePNG(input, dir_.Path("no-folder/out.png"), 10, 10).err.Text(),
              HasSubstr("No such file"));
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace core::imaging
