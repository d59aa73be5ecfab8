#include "engine/target_size_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/error_kinds.h"
#include "testing/file_text.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace core::engine {
namespace {

using ::testing::ElementsAre;

constexpr double kTolerance = 0.05 / 0.95;
constexpr int64_t kTarget = 95000;  // tolerantSize 5000: the band is 90000..100000

Bytes BytesOfSize(size_t n, uint8_t fill = 'x') { return Bytes(n, fill); }

// A strategy whose steps answer as the test says and are recorded.
class FakeStrategy : public ICompress {
 public:
  CompressResult normal;        // what tryNormalCompress gives
  std::string normalFileBytes;  // written to output when normal.fileWritten
  bool normalFileLost = false;  // claims the normal result written but leaves no file
  CompressResult search;        // what either search gives
  mutable std::vector<std::string> calls;

  CompressResult findBestQuality(const std::string& input, int64_t targetFileSize,
                                 int64_t tolerantSize, float min, float max) const override {
    calls.push_back("quality " + input + " " + std::to_string(targetFileSize) + " " +
                    std::to_string(tolerantSize) + " " + std::to_string(static_cast<int>(min)) +
                    " " + std::to_string(static_cast<int>(max)));
    return search;
  }
  CompressResult findBestSize(const std::string& input, const std::string& output,
                              int64_t targetFileSize, int64_t tolerantSize,
                              const CompressResult& /*normal*/, int64_t normalSize) const override {
    calls.push_back("size " + input + " " + output + " " + std::to_string(targetFileSize) + " " +
                    std::to_string(tolerantSize) + " " + std::to_string(normalSize));
    return search;
  }
  CompressResult tryNormalCompress(const std::string&, const std::string& output,
                                   const CompressOption*) const override {
    calls.push_back("normal");
    if (normal.fileWritten && !normalFileLost) testing::WriteFileText(output, normalFileBytes);
    return normal;
  }
};

class CompressTargetSizeTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::string input_ = dir_.Path("in.jpg");
  std::string output_ = dir_.Path("out.jpg");
  CompressOption jpegWindow_{0, 0, 67, 20, 100};
  testing::OutputCapture capture_;
};

TEST_F(CompressTargetSizeTest, NormalResultAtOrBelowTheBandsUpperEdgeIsWrittenOnce) {
  // 100000 = target + tolerance is still accepted; far below the band is accepted too.
  for (size_t size : {100000u, 90000u, 10u}) {
    FakeStrategy s;
    s.normal = {BytesOfSize(size), false, {}};
    auto r = CompressTargetSize(input_, output_, kTarget, kTolerance, &jpegWindow_, s);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_THAT(s.calls, ElementsAre("normal"));
    EXPECT_EQ(testing::ReadFileText(output_), std::string(size, 'x'));
  }
  EXPECT_TRUE(capture_.Lines().empty());
}

TEST_F(CompressTargetSizeTest, TooLargeSearchesScaleOrQualityByRequestedDimensions) {
  {
    // No dimensions: the scale search, on the input, told the normal result's size.
    FakeStrategy s;
    s.normal = {BytesOfSize(100001), false, {}};
    s.search = {BytesOfSize(95000, 's'), false, {}};
    auto r = CompressTargetSize(input_, output_, kTarget, kTolerance, &jpegWindow_, s);
    ASSERT_FALSE(r.err);
    EXPECT_THAT(s.calls,
                ElementsAre("normal", "size " + input_ + " " + output_ + " 95000 5000 100001"));
    EXPECT_EQ(testing::ReadFileText(output_), std::string(95000, 's'));
  }
  {
    // Both dimensions: the quality search, on the resized image at `output`.
    FakeStrategy s;
    CompressOption resized{640, 480, 67, 20, 100};
    s.normal = {BytesOfSize(200000), false, {}};
    s.search = {BytesOfSize(92000, 'q'), false, {}};
    auto r = CompressTargetSize(input_, output_, kTarget, kTolerance, &resized, s);
    ASSERT_FALSE(r.err);
    EXPECT_THAT(s.calls, ElementsAre("normal", "quality " + output_ + " 95000 5000 20 100"));
    EXPECT_EQ(testing::ReadFileText(output_), std::string(92000, 'q'));
  }
  {
    // One dimension alone is no request: scale search.
    FakeStrategy s;
    CompressOption widthOnly{640, 0, 67, 20, 100};
    s.normal = {BytesOfSize(200000), false, {}};
    s.search = {BytesOfSize(95000), false, {}};
    ASSERT_FALSE(CompressTargetSize(input_, output_, kTarget, kTolerance, &widthOnly, s).err);
    EXPECT_EQ(s.calls.at(1).rfind("size ", 0), 0u);
  }
}

TEST_F(CompressTargetSizeTest, WrittenResultIsMeasuredOnDiskAndNotWrittenAgain) {
  FakeStrategy s;
  s.normal = {BytesOfSize(3, 'o'), true, {}};  // a tool's incidental output
  s.normalFileBytes = std::string(120000, 'f');
  s.search = {BytesOfSize(2, 'o'), true, {}};
  auto r = CompressTargetSize(input_, output_, kTarget, kTolerance, nullptr, s);
  ASSERT_FALSE(r.err);
  // 120000 bytes on disk is too large although `out` is 3 bytes long.
  EXPECT_EQ(s.calls.size(), 2u);
  EXPECT_EQ(testing::ReadFileText(output_), std::string(120000, 'f'));
}

TEST_F(CompressTargetSizeTest, FailuresAndWhatBecomesOfTheOutput) {
  const util::Error boom = util::Error::New("boom");
  {
    // A target of 0: nothing runs and an existing output stays.
    testing::WriteFileText(output_, "old");
    FakeStrategy s;
    auto r = CompressTargetSize(input_, output_, 0, kTolerance, &jpegWindow_, s);
    EXPECT_TRUE(r.err == errorTargetSizeRequired);
    EXPECT_TRUE(s.calls.empty());
    EXPECT_EQ(testing::ReadFileText(output_), "old");
  }
  {
    // Requested dimensions above 2^28 pixels: nothing runs.
    FakeStrategy s;
    CompressOption huge{20000, 20000, 67, 20, 100};
    auto r = CompressTargetSize(input_, output_, kTarget, kTolerance, &huge, s);
    EXPECT_TRUE(r.err);
    EXPECT_TRUE(s.calls.empty());
  }
  {
    // The normal compression's error comes back as it is; what it left is not deleted.
    FakeStrategy s;
    s.normal = {{}, true, boom};
    s.normalFileBytes = "partial";
    auto r = CompressTargetSize(input_, output_, kTarget, kTolerance, &jpegWindow_, s);
    EXPECT_TRUE(r.err == boom);
    EXPECT_EQ(testing::ReadFileText(output_), "partial");
  }
  {
    // A failed search deletes the output.
    FakeStrategy s;
    s.normal = {{}, true, {}};
    s.normalFileBytes = std::string(200000, 'f');
    s.search = {{}, true, errorNoQualityFound};
    CompressOption resized{640, 480, 0, 0, 0};
    auto r = CompressTargetSize(input_, output_, kTarget, kTolerance, &resized, s);
    EXPECT_EQ(r.err.Text(), "NO_QUALITY_FOUND");
    EXPECT_FALSE(std::filesystem::exists(output_));
  }
  {
    // A written result that is not there cannot be measured.
    FakeStrategy s;
    s.normal = {{}, true, {}};
    s.normalFileLost = true;
    auto r =
        CompressTargetSize(input_, dir_.Path("missing/out.png"), kTarget, kTolerance, nullptr, s);
    EXPECT_TRUE(r.err);
    EXPECT_THAT(r.err.Text(), ::testing::HasSubstr("missing/out.png"));
  }
  {
    // The final write fails when the output's folder does not exist.
    FakeStrategy s;
    s.normal = {BytesOfSize(10), false, {}};
    auto r =
        CompressTargetSize(input_, dir_.Path("missing/out.jpg"), kTarget, kTolerance, nullptr, s);
    EXPECT_THAT(r.err.Text(), ::testing::HasSubstr("missing/out.jpg"));
  }
}

TEST_F(CompressTargetSizeTest, PngAndGifHaveNoQualityToSearch) {
  const imaging::ToolRunner noTools("");  // no tool runs without a quality to search
  CompressPNGTargetSize png(noTools);
  CompressGifTargetSize gif(noTools);
  EXPECT_TRUE(png.findBestQuality(input_, kTarget, 5000, 20, 100).err == errorNoQualityFound);
  EXPECT_TRUE(gif.findBestQuality(input_, kTarget, 5000, 20, 100).err == errorNoQualityFound);
}

// ---- the quality bisection ----

struct QualityScript {
  std::function<util::Result<Bytes>(int)> answer;
  std::vector<int> qualities;
  internal::QualityTrialFunc Func() {
    return [this](int q) {
      qualities.push_back(q);
      return answer(q);
    };
  }
};

// Sizes that shrink as quality falls: 2000 bytes per quality step.
util::Result<Bytes> LinearSize(int q) { return {BytesOfSize(static_cast<size_t>(q) * 2000), {}}; }

TEST(QualityBisectionTest, QualitiesTriedAndTheResult) {
  struct Case {
    const char* name;
    int64_t target;
    std::vector<int> want;
    int wantSizeQuality;  // quality whose bytes come back; 0: an error
    const char* wantErr;
  };
  const Case cases[] = {
      // 60 -> 120000 too large; 40 -> 80000 in the band of 75000 +- 5000.
      {"in band at 40", 75000, {60, 40}, 40, ""},
      // Everything too large: 60, 40, 30, 25, 22 and no sixth midpoint (21.25 - 20 < 2).
      {"all too large",
       10000,
       {60, 40, 30, 25, 22},
       0,
       "TARGET_SIZE_BINARY_SEARCH_NOT_FOUND,44000"},
      // Everything too small: the best kept is the last one, at 97.
      {"all too small", 900000, {60, 80, 90, 95, 97}, 97, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OutputCapture capture;
    QualityScript script{LinearSize, {}};
    auto r = internal::qualityBisection(c.target, 5000, 20, 100, script.Func());
    EXPECT_EQ(script.qualities, c.want);
    if (c.wantSizeQuality > 0) {
      ASSERT_FALSE(r.err) << r.err.Text();
      EXPECT_EQ(r.value.size(), static_cast<size_t>(c.wantSizeQuality) * 2000);
    } else {
      EXPECT_EQ(r.err.Text(), c.wantErr);
    }
    EXPECT_EQ(capture.LinesStartingWith("n: ").size(), c.want.size());
  }
}

TEST(QualityBisectionTest, DiagnosticLineAfterEachTrial) {
  testing::OutputCapture capture;
  QualityScript script{LinearSize, {}};
  // Dropped: only the diagnostic lines are checked here.
  internal::qualityBisection(75000, 5000, 20, 100, script.Func()).IgnoreError();
  EXPECT_THAT(capture.Lines(),
              ElementsAre("n: 120000 targetSize: 75000 tolerantSize: 5000 mid,min,max: 60 20 100",
                          "n: 80000 targetSize: 75000 tolerantSize: 5000 mid,min,max: 40 20 60"));
}

TEST(QualityBisectionTest, TrialErrorsAreAnnotatedOnceATrialWasTooLarge) {
  testing::OutputCapture capture;
  const util::Error boom = util::Error::New("boom");
  {
    QualityScript script{[&](int) -> util::Result<Bytes> { return {{}, boom}; }, {}};
    auto r = internal::qualityBisection(75000, 5000, 20, 100, script.Func());
    EXPECT_TRUE(r.err == boom);
  }
  {
    QualityScript script{[&](int q) -> util::Result<Bytes> {
                           if (q == 60) return {BytesOfSize(130000), {}};
                           return {{}, boom};
                         },
                         {}};
    auto r = internal::qualityBisection(75000, 5000, 20, 100, script.Func());
    EXPECT_EQ(r.err.Text(), "boom,130000");
  }
}

}  // namespace
}  // namespace core::engine
