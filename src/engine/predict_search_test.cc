#include "engine/predict_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/error_kinds.h"
#include "testing/output_capture.h"

namespace core::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A trial function that answers a scripted sequence of sizes (or errors) and records the
// dimensions it was asked for. Each trial's bytes name the trial, so the test sees which one
// the search held.
class ScriptedTrials {
 public:
  struct Answer {
    int64_t size;
    util::Error err;
    bool emptyBytes = false;
  };
  explicit ScriptedTrials(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  ChangeSizeFunc Func() {
    return [this](int width, int height) {
      calls_.emplace_back(width, height);
      size_t i = calls_.size() - 1;
      // Past the script: keep answering the last size, so a runaway search shows as many calls.
      const Answer& a = answers_[std::min(i, answers_.size() - 1)];
      Trial t;
      t.size = a.size;
      t.err = a.err;
      if (!a.emptyBytes) t.out = BytesOf(i);
      return t;
    };
  }
  static Bytes BytesOf(size_t trial) {
    std::string s = "trial" + std::to_string(trial);
    return Bytes(s.begin(), s.end());
  }
  const std::vector<std::pair<int, int>>& calls() const { return calls_; }

 private:
  std::vector<Answer> answers_;
  std::vector<std::pair<int, int>> calls_;
};

using A = ScriptedTrials::Answer;

constexpr int64_t kTarget = 100000;
constexpr int64_t kTolerance = 5000;

TEST(PredictSearchTest, FirstTrialAt99PercentThenModelPlacesAnInBandTrial) {
  testing::OutputCapture capture;
  ScriptedTrials trials({{200000, {}}, {101000, {}}});
  auto result =
      internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(), predictScaleJPEG);
  ASSERT_FALSE(result.err) << result.err.Text();
  EXPECT_EQ(result.value, ScriptedTrials::BytesOf(1));
  // 0.99 in single precision; then the JPEG model at r = 0.5: (0.5/1.01190624)^0.69... = 0.6148.
  EXPECT_THAT(trials.calls(), ElementsAre(Pair(990, 495), Pair(614, 307)));
  EXPECT_THAT(capture.Lines(), ElementsAre("percentValue min:0.000000 max:1000.000000 ps:0.614808 "
                                           "mid:614.807964 initMax:1000.000000",
                                           "n: 200000 targetSize: 100000 tolerantSize: 5000 "
                                           "mid,min,max: 614.8079638880145 0 1000 rs: 101000"));
}

TEST(PredictSearchTest, TooSmallTrialRaisesTheLowerEndAndNextTrialLiesAbove) {
  testing::OutputCapture capture;
  ScriptedTrials trials({{200000, {}}, {50000, {}}, {98000, {}}});
  auto result =
      internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(), predictScaleJPEG);
  ASSERT_FALSE(result.err) << result.err.Text();
  EXPECT_EQ(result.value, ScriptedTrials::BytesOf(2));
  // The too-small trial was made 614 pixels wide: window [614, 1000] with end sizes 50000 and
  // 200000; the image's own power law through both ends puts 100000 at sqrt(614 x 1000) = 783.6.
  EXPECT_THAT(trials.calls(), ElementsAre(Pair(990, 495), Pair(614, 307), Pair(783, 391)));
  EXPECT_EQ(capture.LinesStartingWith("percentValue").size(), 2u);
  EXPECT_EQ(capture.LinesStartingWith("n: 200000 ").size(), 2u);
}

TEST(PredictSearchTest, EveryTrialTooLargeReturnsTheFirstTrialOnceTheWindowCloses) {
  testing::OutputCapture capture;
  ScriptedTrials trials({A{300000, {}}});
  auto result =
      internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(), predictScaleJPEG);
  ASSERT_FALSE(result.err) << result.err.Text();
  EXPECT_EQ(result.value, ScriptedTrials::BytesOf(0));
  // Each too-large trial pulls the upper end down towards 0 until the window is under 10 px.
  ASSERT_GE(trials.calls().size(), 3u);
  ASSERT_LT(trials.calls().size(), 60u);
  for (size_t i = 2; i < trials.calls().size(); ++i) {
    EXPECT_LT(trials.calls()[i].first, trials.calls()[i - 1].first);
  }
  // One "percentValue" line per pass, the last one being the pass that stops.
  auto passes = capture.LinesStartingWith("percentValue");
  EXPECT_EQ(passes.size(), trials.calls().size());
}

TEST(PredictSearchTest, TargetMetByFirstTrialStillRunsTheModelsTrial) {
  testing::OutputCapture capture;
  ScriptedTrials trials({{80000, {}}, {99000, {}}});
  auto result =
      internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(), predictScaleJPEG);
  ASSERT_FALSE(result.err);
  EXPECT_EQ(result.value, ScriptedTrials::BytesOf(1));
  // r = 1.25 predicts a side of 1156.97: beyond the window's upper end, as the model says.
  EXPECT_THAT(trials.calls(), ElementsAre(Pair(990, 495), Pair(1156, 578)));
}

TEST(PredictSearchTest, KnownFullSizeIsTheUpperEndAndThe99PercentTrialOnlyAFallback) {
  {
    testing::OutputCapture capture;
    // 300000 at full scale: the model's first trial lands in the band, no 99% trial.
    ScriptedTrials trials({A{98000, {}}});
    auto result = internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(),
                                          predictScaleJPEG, 300000);
    ASSERT_FALSE(result.err);
    EXPECT_EQ(result.value, ScriptedTrials::BytesOf(0));
    // (100000 / 300000 / 1.0119)^0.69 = 0.4642 of each side.
    EXPECT_THAT(trials.calls(), ElementsAre(Pair(464, 232)));
    EXPECT_EQ(capture.LinesStartingWith("n: 300000 ").size(), 1u);
  }
  {
    testing::OutputCapture capture;
    // Every trial too large: once the window closes, the 99% trial is made and returned, as
    // the search without a known size would return it.
    ScriptedTrials trials({A{300000, {}}});
    auto result = internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(),
                                          predictScaleJPEG, 400000);
    ASSERT_FALSE(result.err) << result.err.Text();
    ASSERT_GE(trials.calls().size(), 3u);
    EXPECT_EQ(trials.calls().back(), std::make_pair(990, 495));
    EXPECT_EQ(result.value, ScriptedTrials::BytesOf(trials.calls().size() - 1));
  }
}

TEST(PredictSearchTest, KnownFullSizeInsideTheBandIsNoUpperEnd) {
  testing::OutputCapture capture;
  ScriptedTrials trials({{200000, {}}, {98000, {}}});
  auto result = internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(),
                                        predictScaleJPEG, kTarget + kTolerance);
  ASSERT_FALSE(result.err);
  EXPECT_EQ(trials.calls().front(), std::make_pair(990, 495));
}

TEST(PredictSearchTest, SmallImagesAreSearchedToThePixel) {
  testing::OutputCapture capture;
  // A 100 x 80 image whose trials below full scale are all too small: the lower end climbs
  // until the window is under 1 pixel (1% of 100), not 10.
  ScriptedTrials trials({{200000, {}}, {50000, {}}});
  auto result =
      internal::predictSearch(100, 80, kTarget, kTolerance, trials.Func(), predictScaleGif);
  ASSERT_FALSE(result.err) << result.err.Text();
  ASSERT_GE(trials.calls().size(), 5u);
  EXPECT_GE(trials.calls().back().first, 97);
  EXPECT_LT(trials.calls().size(), 20u);
}

// Trials whose size follows the scale as a real chain's would: size = coefficient x width^2.
// Each trial's bytes name its dimensions.
struct ChainLikeTrials {
  double coefficient;
  std::vector<std::pair<int, int>> calls;

  ChangeSizeFunc Func() {
    return [this](int width, int height) {
      calls.emplace_back(width, height);
      Trial t;
      t.size = static_cast<int64_t>(coefficient * width * width);
      t.out = BytesOf(width, height);
      return t;
    };
  }
  static Bytes BytesOf(int width, int height) {
    std::string s = std::to_string(width) + "x" + std::to_string(height);
    return Bytes(s.begin(), s.end());
  }
};

TEST(PredictSearchTest, HowTheWindowClosesAndWhatItReturns) {
  testing::OutputCapture capture;
  struct Case {
    const char* name;
    int w, h;
    double coefficient;
    int64_t fullSize;                // the caller's estimate, 0 for none
    std::pair<int, int> wantResult;  // dimensions of the returned trial
    bool wantInBand;
    size_t maxCalls;
  };
  const Case cases[] = {
      // The estimate overstates the chain: every trial placed by it is too small. The 99%
      // trial, made once the window closes, is in the band and is the result.
      {"estimate too high, 99% in the band", 1000, 500, 0.1, 300000, {990, 495}, true, 12},
      // The band lies above anything the chain makes below full scale: the largest result.
      {"estimate too high, 99% below the band", 1000, 500, 0.08, 300000, {990, 495}, false, 12},
      // The estimate understates the chain: trials too large pull the upper end down, measured
      // from then on, and the search ends in the band without the 99% trial.
      {"estimate too low", 1000, 500, 0.3, 120000, {0, 0}, true, 8},
      // A small GIF whose every trial is too large: once a trial would have no pixels (or repeat
      // the latest size), the window is closed and the 99% trial is returned, not an error.
      {"small image, every trial too large", 36, 20, 1e6, 0, {35, 19}, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainLikeTrials trials{c.coefficient, {}};
    auto result = internal::predictSearch(c.w, c.h, kTarget, kTolerance, trials.Func(),
                                          predictScaleJPEG, c.fullSize);
    ASSERT_FALSE(result.err) << result.err.Text();
    const std::string got(result.value.begin(), result.value.end());
    if (c.wantResult.first > 0) {
      EXPECT_EQ(result.value, ChainLikeTrials::BytesOf(c.wantResult.first, c.wantResult.second));
    }
    const int width = std::stoi(got.substr(0, got.find('x')));
    const int64_t size = static_cast<int64_t>(c.coefficient * width * width);
    EXPECT_EQ(size - kTarget <= kTolerance && kTarget - size <= kTolerance, c.wantInBand) << got;
    EXPECT_LE(trials.calls.size(), c.maxCalls);
    if (c.wantResult.first == 0) {
      EXPECT_THAT(trials.calls, ::testing::Not(::testing::Contains(Pair(990, 495))));
    }
  }
}

TEST(PredictSearchTest, ErrorsAndTheirSizeAnnotation) {
  testing::OutputCapture capture;
  util::Error boom = util::Error::New("boom");
  {
    // The first trial's error comes back as it is.
    ScriptedTrials trials({A{0, boom}});
    auto result =
        internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(), predictScaleJPEG);
    EXPECT_TRUE(result.err == boom);
  }
  {
    // A later failure names the latest too-large size, and the held result comes alongside.
    ScriptedTrials trials({{200000, {}}, {150000, {}}, {0, boom}});
    auto result =
        internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(), predictScaleJPEG);
    EXPECT_EQ(result.err.Text(), "boom,150000");
    EXPECT_EQ(result.value, ScriptedTrials::BytesOf(0));
  }
  {
    // Before any later trial is too large, the size is the first trial's.
    ScriptedTrials trials({{200000, {}}, {0, boom}});
    auto result =
        internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(), predictScaleGif);
    EXPECT_EQ(result.err.Text(), "boom,200000");
  }
  {
    // The window closes with an empty held result.
    ScriptedTrials trials({A{300000, {}, /*emptyBytes=*/true}});
    auto result =
        internal::predictSearch(1000, 500, kTarget, kTolerance, trials.Func(), predictScalePNG);
    EXPECT_EQ(result.err.Text(), "TARGET_SIZE_PREDICT_SEARCH_NOT_FOUND,300000");
    EXPECT_FALSE(result.err == errorTargetSizePredictSearchNotFound);
  }
}

TEST(PredictSearchTest, DegenerateInputsEndInAnErrorWithoutLooping) {
  testing::OutputCapture capture;
  struct Case {
    const char* name;
    int w, h;
    int64_t firstSize;
    size_t wantCalls;
    const char* wantText;  // prefix of the error text
  };
  const Case cases[] = {
      {"zero width", 0, 500, 1000, 0, "scale search: image has no pixels"},
      {"negative height", 100, -1, 1000, 0, "scale search: image has no pixels"},
      {"one pixel wide: the first trial would be 0 wide", 1, 500, 1000, 0,
       "scale search: trial size"},
      {"above 2^28 pixels", 20000, 20000, 1000, 0, "scale search: trial size"},
      // An empty first result makes both window ends 0 bytes: the fraction is undefined.
      {"zero-byte first trial", 1000, 500, 0, 1, "TARGET_SIZE_PREDICT_SEARCH_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTrials trials({A{c.firstSize, {}}});
    auto result =
        internal::predictSearch(c.w, c.h, kTarget, kTolerance, trials.Func(), predictScaleJPEG);
    ASSERT_TRUE(result.err);
    EXPECT_EQ(result.err.Text().rfind(c.wantText, 0), 0u) << result.err.Text();
    EXPECT_EQ(trials.calls().size(), c.wantCalls);
  }
}

TEST(PredictSearchTest, ModelsOfTheThreeFormats) {
  // Each format's fitted curve at r = 0.5 (values computed outside this code base).
  EXPECT_NEAR(predictScaleJPEG(0.5), 0.6148079638880145, 1e-15);
  EXPECT_NEAR(predictScalePNG(0.5), 0.6569086037199138, 1e-15);
  EXPECT_NEAR(predictScaleGif(0.5), 0.6337393941639831, 1e-15);
}

}  // namespace
}  // namespace core::engine
