// The difference map: where the score's terms come from, as a picture of the result's shown
// size. Each pixel of every scale gets its share of the weighted sum (a 1-norm term: weight
// times value over the pixel count; a 4-norm term: weight times value^4 over the sum of
// value^4, times the norm; the terms from a second pass whose blur is the convolution the
// recursive one stands for, so an undamaged area's share is exactly 0), spread evenly over the
// full-size pixels it stands for, summed over planes, maps and scales. A pixel is coloured by what
// the score would lose if every pixel were like it, on a fixed scale: under 0.1 point it stays
// black; from 0.1 to 30 points it runs from dark violet through red and orange to pale yellow
// (logarithmically). A legend of that scale sits in the bottom-right corner when the picture is at
// least 200x60. Callable from any thread; no state is shared.
#pragma once

#include <string>

#include "imaging/image_decode.h"
#include "quality/compare.h"
#include "util/error.h"

namespace core::quality {

struct DifferenceMap {
  Comparison comparison;  // the score, as ComparePrepared gives it
  imaging::Image image;   // kRgb8, the compared size
};

// The map of a prepared pair (for an original with alpha, over the background that scores
// lower). Errors: out of memory, ErrStopped when `stop` ended it.
util::Result<DifferenceMap> DifferenceMapOf(const PreparedPair& pair,
                                            const StopCheck& stop = nullptr);

// The map of two files (PreparePair's errors), written as a PNG file at `output`.
util::Result<Comparison> WriteDifferenceMap(const std::string& original, const std::string& result,
                                            const std::string& output,
                                            int64_t maxPixels = kDefaultMaxPixels);

namespace internal {

// The colour of a pixel that would cost `points` if it were everywhere; black under 0.1.
void CostColour(double points, uint8_t rgb[3]);

}  // namespace internal
}  // namespace core::quality
