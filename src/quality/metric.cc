/*
 * Walks a pair of images down a pyramid of halved sizes and collects the error sums of each scale.
 * ComputeScales runs RunScale on the current pair, halves both images with Downsample and repeats;
 * ScoreOf folds the collected sums into one number. The pair is owned and moved along, so a
 * finished scale outlives its turn only when the caller passes a keep list.
 */
#include "quality/metric.h"

#include <utility>

#include "quality/score.h"

namespace core::quality {
namespace {

constexpr int kMaxScales = 6;
constexpr int kMinSide = 8;

}  // namespace

util::Result<std::vector<ScaleTerms>> ComputeScales(LinearImage original, LinearImage distorted,
                                                    std::vector<ScalePair>* keep,
                                                    const StopCheck& stop) {
  if (original.width < kMinSide || original.height < kMinSide) return {{}, ErrTooSmall};
  if (original.width != distorted.width || original.height != distorted.height) {
    return {{}, util::Error::New("the images differ in size")};
  }
  std::vector<ScaleTerms> scales;
  for (int scale = 0; scale < kMaxScales; ++scale) {
    if (scale > 0) {
      // The test is on the previous scale, so a side of 20 is run at 20, 10 and 5 and then stops,
      // because 5 is under 8.
      if (original.width < kMinSide || original.height < kMinSide) break;
      LinearImage a = Downsample(original);
      LinearImage b = Downsample(distorted);
      if (keep != nullptr) keep->push_back({std::move(original), std::move(distorted)});
      original = std::move(a);
      distorted = std::move(b);
    }
    scales.push_back(RunScale(original, distorted, stop));
    // RunScale breaks off midway when stop answers true, so the question is put again here to
    // discard the partial sums; stop must go on answering true once it has.
    if (stop && stop()) return {{}, ErrStopped};
  }
  if (keep != nullptr) keep->push_back({std::move(original), std::move(distorted)});
  return {std::move(scales), {}};
}

double ScoreOf(const std::vector<ScaleTerms>& scales) { return ScoreFromSum(WeightedSum(scales)); }

}  // namespace core::quality
