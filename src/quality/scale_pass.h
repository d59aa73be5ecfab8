// One scale of the metric over a pair of linear images of equal size: both converted to
// positive XYB row by row, blurred by the recursive filter (the vertical pass keeps a window of
// eleven rows and its state per column, so memory grows with the width only), and the error
// terms summed per plane. Halving a pair for the next scale is here too. Callable from any
// thread; no state is shared.
#pragma once

#include <functional>

#include "quality/kernels.h"
#include "quality/linear_image.h"
#include "quality/quality_errors.h"

namespace core::quality {

// The sums of one scale, per plane (X, Y, B).
struct ScaleTerms {
  int width = 0;
  int height = 0;
  internal::PlaneSums planes[3];
};

// Asked now and then during a long computation; returning true ends it early with ErrStopped.
// Called on the computing thread.
using StopCheck = std::function<bool()>;

// A computation ended by its StopCheck.
inline constexpr QualityError ErrStopped = QualityError::Named("ErrStopped");

// Called with each row's per-pixel share (the scale's width of floats), rows in order.
using ShareRowSink = std::function<void(int y, const float* share)>;

// The terms of `original` against `distorted` (same size, at least 1x1). When `stop` says so,
// returns early with terms that must not be used (the caller asks `stop` again).
ScaleTerms RunScale(const LinearImage& original, const LinearImage& distorted,
                    const StopCheck& stop = nullptr);

// Each pixel's share of the score to `sink`, with `weights` (one per plane) from the score's
// terms. The blur is the 9-tap convolution the recursive filter stands for: the recursion
// carries its rounding along whole rows and columns past any difference, which in flat areas
// reads as SSIM error of a few points; the convolution keeps the shares of pixels whose
// neighbourhoods are equal at exactly 0.
void RunShares(const LinearImage& original, const LinearImage& distorted,
               const internal::ShareWeights weights[3], const ShareRowSink& sink,
               const StopCheck& stop = nullptr);

// `image` halved: each output pixel the mean of a 2x2 block, a last odd row or column
// averaged with itself.
LinearImage Downsample(const LinearImage& image);

}  // namespace core::quality
