// Comparing a result with its original, as a viewer shows both: decoded for the metric
// (metric_decode.h), an original of another size scaled to the result's size with the
// product's resampler, an original with alpha scored over a dark and a light background (the
// lower score counts), a result with alpha alone over mid grey. Callable from any thread; no
// state is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quality/linear_image.h"
#include "quality/metric.h"
#include "quality/metric_decode.h"
#include "quality/stored_image.h"
#include "util/error.h"

namespace core::quality {

inline constexpr int64_t kDefaultMaxPixels = 100'000'000;

struct Comparison {
  double score = 0;             // 100 only for identical pixels
  std::string_view reading;     // score.h's ReadingOf
  bool identical = false;       // the compared pixels are equal
  bool scaled = false;          // the original was scaled to the result's size
  bool firstFrameOnly = false;  // either image is an animation; its first frame was compared
  int width = 0;                // the compared size: the result's as shown
  int height = 0;
};

// The two images of a comparison, decoded and brought to one size.
struct PreparedPair {
  StoredImage original;
  StoredImage result;
  bool scaled = false;
};

// Decodes both files. Errors: DecodeForMetric's (ErrTooLarge for either image above
// `maxPixels`), ErrTooSmall for an image under 8 pixels on a side, the resampler's.
util::Result<PreparedPair> PreparePair(const std::string& original, const std::string& result,
                                       int64_t maxPixels = kDefaultMaxPixels);

// The backgrounds the pair is blended over: 0.1 and 0.9 when the original has alpha, 0.5 when
// only the result has, else one pass without blending (nullopt).
std::vector<std::optional<float>> BackgroundsOf(const PreparedPair& pair);

// Given each background's sums and its scales' images (for a second pass over them).
using ScalesVisitor =
    std::function<void(const std::vector<ScaleTerms>& scales, std::vector<ScalePair>& pyramid)>;

// The score of a prepared pair; with `visit`, each background's scales are kept and shown to
// it (pixels that are identical under a background are not). Errors: out of memory,
// ErrStopped when `stop` ended it.
util::Result<Comparison> ComparePrepared(const PreparedPair& pair,
                                         const ScalesVisitor& visit = nullptr,
                                         const StopCheck& stop = nullptr);

// PreparePair and ComparePrepared.
util::Result<Comparison> CompareFiles(const std::string& original, const std::string& result,
                                      int64_t maxPixels = kDefaultMaxPixels);

}  // namespace core::quality
