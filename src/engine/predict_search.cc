#include "engine/predict_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/error_kinds.h"
#include "engine/truncate.h"
#include "imaging/image_decode.h"
#include "util/float_format.h"
#include "util/log.h"

namespace core::engine {

double predictScaleJPEG(double sizePercent) {
  return std::pow(sizePercent / 1.01190624, 0.6900098946038866);
}

double predictScalePNG(double sizePercent) {
  return std::pow(sizePercent / 1.01152825, 0.5963734376201227);
}

double predictScaleGif(double sizePercent) {
  return std::pow(sizePercent / 1.01232135, 0.6466144457391677);
}

namespace {

// The search stops once its window is narrower than 1% of the longer side (so a GIF of 100
// pixels is searched to the pixel), and never needs to be finer than 10 pixels.
constexpr double kMinStepFraction = 0.01;
constexpr double kMaxMinStep = 10.0;

double MinStep(double longerSide) {
  return std::clamp(longerSide * kMinStepFraction, 1.0, kMaxMinStep);
}

// Where the next trial lies between the window ends, as a fraction. With two measured ends the
// image's own power law through them (a straight line in log-log) places it; with the lower
// end at nothing, the format's model does.
double NextFraction(double min, double max, double minSize, double maxSize, double target,
                    const PredictScaleFunc& predictScale) {
  if (min > 0 && minSize > 0 && maxSize > minSize && target > minSize && target < maxSize) {
    const double scale = std::exp(std::log(min) + (std::log(target) - std::log(minSize)) *
                                                      (std::log(max) - std::log(min)) /
                                                      (std::log(maxSize) - std::log(minSize)));
    if (scale > min && scale < max) return (scale - min) / (max - min);
  }
  return predictScale((target - minSize) / (maxSize - minSize));
}

// Trial dimensions must be whole pixels and within the request cap; checked in doubles, before
// the truncating conversion could overflow.
bool TrialSizeOk(double width, double height) {
  return width >= 1 && height >= 1 && width * height <= static_cast<double>(kMaxRequestPixels);
}

util::Error TrialSizeError(double width, double height) {
  return util::Error::New(fmt::format("scale search: trial size {}x{} out of range",
                                      util::FormatFloatV(std::trunc(width)),
                                      util::FormatFloatV(std::trunc(height))));
}

}  // namespace

namespace internal {

util::Result<Bytes> predictSearch(int w, int h, int64_t targetFileSize, int64_t tolerantSize,
                                  const ChangeSizeFunc& changeSize,
                                  const PredictScaleFunc& predictScale, int64_t fullSize) {
  if (w <= 0 || h <= 0) {
    return {{}, util::Error::New(fmt::format("scale search: image has no pixels ({}x{})", w, h))};
  }
  const double initMax = static_cast<double>(std::max(w, h));
  const double minStep = MinStep(initMax);

  // The trial at 99%, computed in single precision as the size model was fitted.
  const float firstWidth = static_cast<float>(w) * 0.99f;
  const float firstHeight = static_cast<float>(h) * 0.99f;
  if (!TrialSizeOk(std::trunc(firstWidth), std::trunc(firstHeight))) {
    return {{}, TrialSizeError(firstWidth, firstHeight)};
  }
  auto firstTrial = [&] {
    return changeSize(static_cast<int>(firstWidth), static_cast<int>(firstHeight));
  };
  // The upper end of the window: the size at full scale when the caller knows it, else the
  // 99% trial, which is also what the search returns when nothing smaller is found.
  // A known size that is not above the band says nothing about where the target lies.
  if (fullSize - targetFileSize <= tolerantSize) fullSize = 0;
  Bytes out;
  double maxSize = static_cast<double>(fullSize);
  // Whether the upper end's size was measured by a trial, or only estimated by the caller.
  bool maxMeasured = false;
  bool firstDone = false;
  if (fullSize <= 0) {
    Trial first = firstTrial();
    if (first.err) return {{}, first.err};
    out = std::move(first.out);
    maxSize = static_cast<double>(first.size);
    maxMeasured = true;
    firstDone = true;
  }
  const int64_t n = static_cast<int64_t>(maxSize);

  // Every later way out with an error names the latest too-large size.
  auto fail = [&](util::Error err) -> util::Result<Bytes> {
    // The annotation holds a 32-bit size, as the interface has always read it.
    if (maxSize > 0) err = errorWithSize(err, static_cast<int32_t>(TruncateToInt64(maxSize)));
    return {std::move(out), std::move(err)};
  };

  double min = 0;
  double max = initMax;
  double minSize = 0;
  for (;;) {
    // Sizes at the window ends must differ, or the model's fraction is undefined.
    if (!(maxSize > minSize)) return fail(errorTargetSizePredictSearchNotFound);
    const double p =
        NextFraction(min, max, minSize, maxSize, static_cast<double>(targetFileSize), predictScale);
    const double ps = min / initMax + (max / initMax - min / initMax) * p;
    const double mid = ps * initMax;
    util::Print("percentValue min:{:f} max:{:f} ps:{:f} mid:{:f} initMax:{:f}", min, max, ps, mid,
                initMax);
    if (!std::isfinite(mid)) return fail(errorTargetSizePredictSearchNotFound);
    const double width = std::trunc(ps * w);
    const double height = std::trunc(ps * h);
    // A window ends at the whole-pixel side of the trial that set it, so a window under the step
    // is one that has no whole pixel size left worth a trial.
    const bool closed = mid - min < minStep || width < 1 || height < 1;
    if (closed && !firstDone) {
      // The 99% trial has not been made: the upper end was the caller's estimate. Before
      // settling, measure it; it may be in the band, or the held result may be empty.
      Trial first = firstTrial();
      if (first.err) return fail(first.err);
      firstDone = true;
      if (first.size - targetFileSize <= tolerantSize) {
        // Not too large: in the band, or the largest result below full scale.
        if (static_cast<double>(first.size) >= minSize) return {std::move(first.out), {}};
      } else if (!maxMeasured) {
        // Too large: the measured upper end replaces the estimate, and the search goes on.
        maxSize = static_cast<double>(first.size);
        maxMeasured = true;
        if (out.empty()) out = std::move(first.out);
        continue;
      }
      if (out.empty()) out = std::move(first.out);
    }
    if (closed) {
      if (out.empty()) return fail(errorTargetSizePredictSearchNotFound);
      return {std::move(out), {}};
    }

    if (!TrialSizeOk(width, height)) return fail(TrialSizeError(width, height));
    Trial trial = changeSize(static_cast<int>(width), static_cast<int>(height));
    if (trial.err) return fail(trial.err);
    const int64_t rs = trial.size;
    util::Print("n: {} targetSize: {} tolerantSize: {} mid,min,max: {} {} {} rs: {}", n,
                targetFileSize, tolerantSize, util::FormatFloatV(mid), util::FormatFloatV(min),
                util::FormatFloatV(max), rs);

    // The longer side of the trial as made: where its size was measured.
    const double side = std::max(width, height);
    if (rs - targetFileSize > tolerantSize) {  // too large: the trial is dropped
      max = side;
      maxSize = static_cast<double>(rs);
      maxMeasured = true;
      continue;
    }
    out = std::move(trial.out);
    if (targetFileSize - rs > tolerantSize) {  // too small: keep it, search above
      min = side;
      minSize = static_cast<double>(rs);
      continue;
    }
    return {std::move(out), {}};
  }
}

}  // namespace internal

util::Result<Bytes> targetSizePredictSearch(const std::string& input, int64_t targetFileSize,
                                            int64_t tolerantSize, const ChangeSizeFunc& changeSize,
                                            const PredictScaleFunc& predictScale,
                                            int64_t fullSize) {
  auto dims = imaging::GetDimensions(input);
  if (dims.err) return {{}, dims.err};
  return internal::predictSearch(dims.width, dims.height, targetFileSize, tolerantSize, changeSize,
                                 predictScale, fullSize);
}

}  // namespace core::engine
