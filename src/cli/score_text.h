// How the command line writes a perceptual score: the figure with two decimals (a score under
// 100 never rounds up to it), its reading, and what was compared when it was not the images as
// they stand. Pure functions.
#pragma once

#include <string>

#include "quality/compare.h"
#include "util/json_writer.h"

namespace core::cli {

// "87.06".
std::string ScoreFigure(double score);

// "87.06 excellent", then "(original scaled to 800x600)" and "(first frame only)" as they apply.
std::string ScoreText(const quality::Comparison& c);

// The score's fields for a JSON object: "score", "reading", "scaled", "firstFrameOnly".
void AddScoreFields(util::JsonObject& o, const quality::Comparison& c);

}  // namespace core::cli
