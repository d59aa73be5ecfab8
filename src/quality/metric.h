// The perceptual score of a pair of linear images of equal size: up to six scales, each half
// the size of the one before, stopping when the previous scale is under 8 pixels on a side.
// Memory beyond the two images: the next scale's pair (a quarter) and rows of the width.
// Callable from any thread; no state is shared.
#pragma once

#include <vector>

#include "quality/linear_image.h"
#include "quality/quality_errors.h"
#include "quality/scale_pass.h"
#include "util/error.h"

namespace core::quality {

// A pair under 8 pixels on a side.
inline constexpr QualityError ErrTooSmall = QualityError::Named("ErrTooSmall");

// One scale's images, kept for a second pass over them (the difference map).
struct ScalePair {
  LinearImage original;
  LinearImage distorted;
};

// The sums of every scale. The images are consumed; with `keep`, every scale's pair is moved
// there instead of being dropped. Errors: ErrTooSmall, ErrStopped; the sizes must be equal.
util::Result<std::vector<ScaleTerms>> ComputeScales(LinearImage original, LinearImage distorted,
                                                    std::vector<ScalePair>* keep = nullptr,
                                                    const StopCheck& stop = nullptr);

// The score from ComputeScales' sums.
double ScoreOf(const std::vector<ScaleTerms>& scales);

}  // namespace core::quality
