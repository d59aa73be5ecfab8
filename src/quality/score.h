// From the sums of every scale to the score: the norms of each plane's three maps, weighted in
// a fixed order, and the final curve. Also what a score means in words. No state; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "quality/kernels.h"
#include "quality/scale_pass.h"

namespace core::quality {

// S: the weighted sum of every norm, in the order plane, scale, norm (1 then 4), map (error,
// artefact, detail lost). Weights are taken in that order by the values that exist, so a pair
// with fewer than six scales uses the first weights of the list.
double WeightedSum(const std::vector<ScaleTerms>& scales);

// The score of a weighted sum: 100 for S <= 0, lower as S grows.
double ScoreFromSum(double sum);

// Each pixel's share of S at scale `scale` of `scales`, per plane: for a 1-norm its weight
// over the pixel count, for a 4-norm its weight times the norm over the sum of fourth powers.
void ShareWeightsOf(const std::vector<ScaleTerms>& scales, size_t scale,
                    internal::ShareWeights out[3]);

// The reading of a score: "identical" (identical pixels only), "visually lossless" (90 and
// up), "excellent", "very high", "high", "medium", "low", "very low" (below 30).
std::string_view ReadingOf(double score, bool identical);

}  // namespace core::quality
