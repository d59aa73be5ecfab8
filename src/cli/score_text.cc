#include "cli/score_text.h"

#include <fmt/format.h>

#include <cmath>

#include "util/json_writer.h"

namespace core::cli {

std::string ScoreFigure(double score) {
  // Two decimals round 99.995 and up to 100, which is shown for identical pixels only; the
  // metric keeps an inexact score at most 99.99, and a figure is cut rather than rounded up
  // past that.
  if (score < 100 && score > 99.99) score = 99.99;
  return fmt::format("{:.2f}", score);
}

std::string ScoreText(const quality::Comparison& c) {
  std::string t = fmt::format("{} {}", ScoreFigure(c.score), c.reading);
  if (c.scaled) t += fmt::format(" (original scaled to {}x{})", c.width, c.height);
  if (c.firstFrameOnly) t += " (first frame only)";
  return t;
}

void AddScoreFields(util::JsonObject& o, const quality::Comparison& c) {
  o.AddRaw("score", ScoreFigure(c.score))
      .Add("reading", c.reading)
      .Add("scaled", c.scaled)
      .Add("firstFrameOnly", c.firstFrameOnly);
}

}  // namespace core::cli
