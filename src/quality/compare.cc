/*
 * Two files are decoded, brought to the result's size and scored over one or two backgrounds, the
 * lowest score counting. CompareFiles hands what PreparePair built to ComparePrepared, which
 * blends the pair over each entry of BackgroundsOf and runs the metric where the blended pixels
 * differ. The first error ends the work and comes back with an empty value.
 */
#include "quality/compare.h"

#include <algorithm>
#include <utility>

#include "imaging/resize.h"
#include "quality/linear_colour.h"
#include "quality/score.h"

namespace core::quality {
namespace {

constexpr int kMinSide = 8;
// The highest score of pixels that differ: shown with two decimals it stays below 100.
constexpr double kBestInexact = 99.99;

bool TooSmall(const StoredImage& image) {
  return image.width < kMinSide || image.height < kMinSide;
}

// `original` resampled to `width` x `height` through its 8-bit samples, keeping its colour.
util::Result<StoredImage> ScaleTo(const StoredImage& original, int width, int height) {
  auto resampled = imaging::Resample(ToImage8(original), width, height);
  if (resampled.err) return {{}, resampled.err};
  // The samples keep the original's colour description, so ToLinear reads them as it would have
  // read the unscaled image; the two flags are not passed to FromImage8 and are carried over by
  // hand.
  StoredImage out = FromImage8(resampled.value, original.colour);
  out.grey = original.grey;
  out.firstFrameOnly = original.firstFrameOnly;
  return {std::move(out), {}};
}

}  // namespace

util::Result<PreparedPair> PreparePair(const std::string& original, const std::string& result,
                                       int64_t maxPixels) {
  PreparedPair pair;
  auto a = DecodeForMetric(original, maxPixels);
  if (a.err) return {{}, a.err};
  auto b = DecodeForMetric(result, maxPixels);
  if (b.err) return {{}, b.err};
  // Checked before any scaling, so a 7-pixel-wide original is refused even when the result is
  // large.
  if (TooSmall(a.value) || TooSmall(b.value)) return {{}, ErrTooSmall};
  pair.result = std::move(b.value);
  if (a.value.width != pair.result.width || a.value.height != pair.result.height) {
    auto scaled = ScaleTo(a.value, pair.result.width, pair.result.height);
    if (scaled.err) return {{}, scaled.err};
    pair.original = std::move(scaled.value);
    pair.scaled = true;
  } else {
    pair.original = std::move(a.value);
  }
  return {std::move(pair), {}};
}

std::vector<std::optional<float>> BackgroundsOf(const PreparedPair& pair) {
  // The original's alpha decides first: when both images have alpha, the pair still gets the dark
  // and the light pass, not mid grey.
  if (pair.original.alpha) return {0.1f, 0.9f};
  if (pair.result.alpha) return {0.5f};
  return {std::nullopt};
}

util::Result<Comparison> ComparePrepared(const PreparedPair& pair, const ScalesVisitor& visit,
                                         const StopCheck& stop) {
  Comparison out;
  out.width = pair.result.width;
  out.height = pair.result.height;
  out.scaled = pair.scaled;
  out.firstFrameOnly = pair.original.firstFrameOnly || pair.result.firstFrameOnly;
  // These values stand if the pixels turn out equal under each background; one differing
  // background is enough to clear the flag.
  out.identical = true;
  out.score = 100.0;
  for (const std::optional<float>& background : BackgroundsOf(pair)) {
    auto a = ToLinear(pair.original, background);
    if (a.err) return {{}, a.err};
    auto b = ToLinear(pair.result, background);
    if (b.err) return {{}, b.err};
    // Equal planes skip both the metric and the visitor, and leave the score reached so far as it
    // is.
    if (a.value == b.value) continue;
    out.identical = false;
    std::vector<ScalePair> pyramid;
    auto scales =
        ComputeScales(std::move(a.value), std::move(b.value), visit ? &pyramid : nullptr, stop);
    if (scales.err) return {{}, scales.err};
    if (visit) visit(scales.value, pyramid);
    // The cap keeps 100 for identical pixels: a metric score of 99.997 would print as 100.00, so
    // it becomes 99.99.
    out.score = std::min(out.score, std::min(ScoreOf(scales.value), kBestInexact));
  }
  out.reading = ReadingOf(out.score, out.identical);
  return {out, {}};
}

util::Result<Comparison> CompareFiles(const std::string& original, const std::string& result,
                                      int64_t maxPixels) {
  auto pair = PreparePair(original, result, maxPixels);
  if (pair.err) return {{}, pair.err};
  return ComparePrepared(pair.value);
}

}  // namespace core::quality
