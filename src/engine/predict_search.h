// The predictive scale search: finds the scale at which an image, compressed by a trial
// function, meets a target file size. Each trial is placed between the two window ends whose
// sizes are known: by a per-format power-law model of size against scale while the lower end is
// at nothing, then by the image's own power law through the two ends. The window of the longest
// side narrows from both ends, each end at the whole-pixel side of the trial that set it, until
// it is under 1% of that side (at least 1 pixel, at most 10) or the next trial would have no
// pixels.
// Stateless; callable from any thread (the trial function decides what it touches).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/image_decode.h"
#include "util/bytes.h"
#include "util/error.h"

namespace core::engine {

using util::Bytes;

// Requests above this many pixels fail before any work: no decoder or encoder is asked for a
// picture of that size (about 1 GiB of RGBA).
inline constexpr int64_t kMaxRequestPixels = imaging::kMaxDecodePixels;

// One trial: the image scaled to exactly width x height and compressed. `size` is the trial's
// size in bytes; `out` the bytes the search holds as its result.
struct Trial {
  Bytes out;
  int64_t size = 0;
  util::Error err;
};
using ChangeSizeFunc = std::function<Trial(int width, int height)>;

// Given where the target lies between the sizes of the window ends (a fraction), where the next
// trial should lie between the window ends.
using PredictScaleFunc = std::function<double(double sizePercent)>;

// The format models.
double predictScaleJPEG(double sizePercent);
double predictScalePNG(double sizePercent);
double predictScaleGif(double sizePercent);

// Reads `input`'s dimensions and searches. `fullSize`, when above the band, is the size the
// chain gives at full scale (from the normal compression): it is the window's upper end from
// the start, and the trial at 99% scale is run only when the window closes without a result in
// the band: it replaces the estimate if too large (the search goes on), and is the result if not.
// Otherwise that trial comes first and is the upper end. Returns the held result (the latest trial
// that was not too large, else the trial at 99% scale) and an error. Errors: the dimension reader's
// or the first trial's own error; later failures, and a window that closes with an empty result
// ("TARGET_SIZE_PREDICT_SEARCH_NOT_FOUND"), carry ",<size>" of the latest too-large trial. An image
// with a zero dimension, a degenerate size window or a trial above kMaxRequestPixels ends in an
// error instead of dividing by zero or looping.
util::Result<Bytes> targetSizePredictSearch(const std::string& input, int64_t targetFileSize,
                                            int64_t tolerantSize, const ChangeSizeFunc& changeSize,
                                            const PredictScaleFunc& predictScale,
                                            int64_t fullSize = 0);

namespace internal {

// The search on known source dimensions (what targetSizePredictSearch runs after reading them).
util::Result<Bytes> predictSearch(int w, int h, int64_t targetFileSize, int64_t tolerantSize,
                                  const ChangeSizeFunc& changeSize,
                                  const PredictScaleFunc& predictScale, int64_t fullSize = 0);

}  // namespace internal
}  // namespace core::engine
