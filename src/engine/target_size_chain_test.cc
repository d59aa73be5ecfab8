// The JPEG target-size search end to end through the real resize and segment code, with a
// stand-in encoder that answers the sizes each test scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/error_kinds.h"
#include "engine/target_size_search.h"
#include "format/jpg_chunks.h"
#include "imaging/image_decode.h"
#include "imaging/jpeg_resize.h"
#include "testing/file_text.h"
#include "testing/image_fixture.h"
#include "testing/output_capture.h"
#include "testing/recording_tool.h"
#include "testing/scripted_cjpeg.h"
#include "testing/temp_dir.h"

namespace core::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Times the 95000 target this gives the 5000 bytes of slack on either side that the log lines
// below print as tolerantSize.
constexpr double kTolerance = 0.05 / 0.95;
constexpr int64_t kTarget = 95000;  // band 90000..100000

// A failed decode marks the test as failed but does not stop it, because the ASSERT macros cannot
// be used in a function that returns a value.
std::pair<int, int> Dims(const std::string& path) {
  auto d = imaging::GetDimensions(path);
  EXPECT_FALSE(d.err) << path << ": " << d.err.Text();
  return {d.width, d.height};
}

// A file that does not parse counts as having no EXIF block, so the positive checks below fail on
// a damaged file too.
bool HasExif(const std::string& path) {
  auto chunks = format::ParseJPGChunks(testing::ReadFileBytes(path));
  return !chunks.err && chunks.value.GetExif() != nullptr;
}

class JpegSearchChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 1000 x 500 photo that carries an EXIF block.
    auto made = imaging::jpgResizePreserveExif(
        std::string(CORE_CORPUS_DIR) + "/jpeg/large-iphone6-3264x2448-exifthumb.jpg", input_, 1000,
        500);
    ASSERT_FALSE(made.err) << made.err.Text();
    ASSERT_EQ(Dims(input_), std::make_pair(1000, 500));
    ASSERT_TRUE(HasExif(input_));
  }

  testing::OutputCapture capture_;
  testing::TempDir dir_;
  testing::FakeToolFolder tools_;
  // Must stay declared after dir_: members are built in declaration order, and both paths are made
  // from it.
  std::string input_ = dir_.Path("photo.jpg");
  std::string output_ = dir_.Path("photo.jpg.out");
  // Zero width and height select the scale search; with dimensions filled in, the same 67, 20 and
  // 100 are the first quality and the bounds of the quality search.
  CompressOption noDimensions_{0, 0, 67, 20, 100};
};

TEST_F(JpegSearchChainTest, ScaleTrialsAreResizedBesideTheInputAndRemoved) {
  // Normal 300000 is too large and is the window's upper end; the model's trial is too large
  // too, the next one lands in the band.
  testing::ScriptedCjpeg cjpeg(tools_.path(),
                               {{{1, 300000}, {2, 200000}, {3, 93000}}, {}, 1000, 0});
  auto r = CompressJPEG(tools_.runner(), input_, output_, kTarget, kTolerance, noDimensions_);
  ASSERT_FALSE(r.err) << r.err.Text();

  auto runs = cjpeg.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].input, input_);
  EXPECT_EQ(runs[1].input, input_ + "try.jpg");
  EXPECT_EQ(runs[2].input, input_ + "try.jpg");
  for (auto& run : runs) EXPECT_EQ(run.quality, 67);
  // (95000 / 300000 / 1.0119)^0.69 = 0.4486 of each side; then 95000 / 200000 of the window up
  // to that trial's 448 pixels.
  EXPECT_EQ(Dims(runs[1].inputCopy), std::make_pair(448, 224));
  // Both trials used the same path, so their pixels can be compared only through the copy kept for
  // each run. Half of 265 is 132.5, and the fraction is dropped.
  EXPECT_EQ(Dims(runs[2].inputCopy), std::make_pair(265, 132));
  // Every trial carries the source's EXIF block.
  EXPECT_TRUE(HasExif(runs[1].inputCopy));
  EXPECT_FALSE(fs::exists(input_ + "try.jpg"));
  EXPECT_EQ(fs::file_size(output_), 93000u);
  EXPECT_EQ(capture_.LinesStartingWith("percentValue").size(), 2u);
}

// Every run after the first answers 250000, so no scale fits. The last run is then at 99%, 990 x
// 495 of 1000 x 500, and its bytes are delivered as a success although the band ends at 100000.
TEST_F(JpegSearchChainTest, WindowClosingOnTooLargeTrialsKeepsThe99PercentTrial) {
  testing::ScriptedCjpeg cjpeg(tools_.path(), {{{1, 300000}}, {}, 250000, 0});
  auto r = CompressJPEG(tools_.runner(), input_, output_, kTarget, kTolerance, noDimensions_);
  ASSERT_FALSE(r.err) << r.err.Text();
  auto runs = cjpeg.Runs();
  ASSERT_GT(runs.size(), 3u);
  EXPECT_EQ(Dims(runs.back().inputCopy), std::make_pair(990, 495));
  EXPECT_EQ(fs::file_size(output_), 250000u);
  EXPECT_FALSE(fs::exists(input_ + "try.jpg"));
}

// Run 4 fails after 200000 and 150000 were both too large. The error carries the later figure, not
// the largest, and the trial file is gone because it is removed before the encoder's error is
// passed on.
TEST_F(JpegSearchChainTest, LaterTrialFailureNamesTheLatestTooLargeSizeAndDropsTheOutput) {
  testing::ScriptedCjpeg cjpeg(tools_.path(),
                               {{{1, 300000}, {2, 200000}, {3, 150000}}, {}, 1000, /*fail=*/4});
  auto r = CompressJPEG(tools_.runner(), input_, output_, kTarget, kTolerance, noDimensions_);
  EXPECT_THAT(r.err.Text(), ::testing::StartsWith("exit status 1|scripted failure"));
  EXPECT_THAT(r.err.Text(), ::testing::EndsWith(",150000"));
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_FALSE(fs::exists(input_ + "try.jpg"));
}

// The normal run at 67 is too large, so the window 20..100 is halved: 60 gives 120000 and lowers
// the top to 60, then 40 gives 92000, which is 3000 under the target and ends the search.
TEST_F(JpegSearchChainTest, RequestedDimensionsSearchQualityOnTheResizedImage) {
  CompressOption resized{640, 320, 67, 20, 100};
  {
    testing::ScriptedCjpeg cjpeg(tools_.path(),
                                 {{}, {{67, 200000}, {60, 120000}, {40, 92000}}, 1000, 0});
    auto r = CompressJPEG(tools_.runner(), input_, output_, kTarget, kTolerance, resized);
    ASSERT_FALSE(r.err) << r.err.Text();
    auto runs = cjpeg.Runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].quality, 67);
    EXPECT_EQ(runs[1].quality, 60);
    EXPECT_EQ(runs[2].quality, 40);
    for (auto& run : runs) {
      // The resized image waits at the output path while the qualities are tried, and the chosen
      // bytes replace it only at the end.
      EXPECT_EQ(run.input, output_);
      EXPECT_EQ(Dims(run.inputCopy), std::make_pair(640, 320));
    }
    EXPECT_TRUE(HasExif(runs[0].inputCopy));
    EXPECT_EQ(fs::file_size(output_), 92000u);
    EXPECT_THAT(capture_.LinesStartingWith("n: "),
                ElementsAre("n: 120000 targetSize: 95000 tolerantSize: 5000 mid,min,max: 60 20 100",
                            "n: 92000 targetSize: 95000 tolerantSize: 5000 mid,min,max: 40 20 60"));
  }
  {
    // Every quality too large: five trials after the normal one, then the annotated error.
    testing::ScriptedCjpeg cjpeg(tools_.path(), {{}, {{22, 130000}}, 200000, 0});
    auto r = CompressJPEG(tools_.runner(), input_, output_, kTarget, kTolerance, resized);
    EXPECT_EQ(r.err.Text(), "TARGET_SIZE_BINARY_SEARCH_NOT_FOUND,130000");
    std::vector<int> qualities;
    for (auto& run : cjpeg.Runs()) qualities.push_back(run.quality);
    // After 67 the midpoints are 60, 40, 30, 25 and 22.5, the last tried as 22. The next would be
    // 21.25, less than 2 above the lower bound of 20, so the search stops and reports the size of
    // its latest trial, 130000.
    EXPECT_THAT(qualities, ElementsAre(67, 60, 40, 30, 25, 22));
    EXPECT_FALSE(fs::exists(output_));
  }
}

}  // namespace
}  // namespace core::engine
