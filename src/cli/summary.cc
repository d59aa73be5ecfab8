/*
 * Turns image results into text and running totals. Each result goes to Summary::Add, which
 * updates the counters, byte sums and score figures; Json and Table only read those, so they
 * describe whatever was added so far. ResultJson and ScoredLine work from a single result and
 * touch no totals. The restore flag picks which rows appear, not what was counted.
 */
#include "cli/summary.h"

#include <fmt/color.h>
#include <fmt/format.h>

#include <algorithm>

#include "cli/human_text.h"
#include "cli/score_text.h"
#include "util/json_writer.h"
#include "util/log.h"

namespace core::cli {
namespace {

const char* StatusText(Outcome o) {
  switch (o) {
    case Outcome::kCompressed:
      return "compressed";
    case Outcome::kKept:
      return "kept";
    case Outcome::kRestored:
      return "restored";
    case Outcome::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new outcome is not handled.
  return "failed";
}

}  // namespace

std::string ResultJson(const ImageResult& r) {
  util::JsonObject o;
  o.Add("path", r.path).Add("status", StatusText(r.outcome));
  switch (r.outcome) {
    case Outcome::kCompressed:
      o.Add("output", r.output)
          .Add("originalSize", r.originalSize)
          .Add("compressedSize", r.resultSize);
      if (r.comparison) AddScoreFields(o, *r.comparison);
      if (!r.scoreError.empty()) o.Add("scoreError", r.scoreError);
      break;
    case Outcome::kKept:
      o.Add("originalSize", r.originalSize).Add("reason", r.error);
      break;
    case Outcome::kRestored:
      break;
    case Outcome::kFailed:
      o.Add("error", r.error);
      break;
  }
  return o.Text();
}

std::string ScoredLine(const ImageResult& r) {
  const std::string score = r.comparison ? ScoreText(*r.comparison) : "no score: " + r.scoreError;
  return util::FormatLine("{} -> {}: {}", r.path, r.output, score);
}

void Summary::Add(const ImageResult& r) {
  ++images_;
  if (r.comparison) {
    ++scored_;
    scoreSum_ += r.comparison->score;
    // Starts at 100, so scores of 92 and 87 leave 87. With nothing scored it stays 100, which is
    // why Json and Table test scored_ first.
    lowest_ = std::min(lowest_, r.comparison->score);
  }
  switch (r.outcome) {
    case Outcome::kCompressed:
      ++compressed_;
      before_ += r.originalSize;
      after_ += r.resultSize;
      break;
    case Outcome::kKept:
      ++kept_;
      before_ += r.originalSize;
      // The file keeps its bytes, so its original size counts on both sides, not the refused
      // result's size: 1000 compressed to 600 plus 500 kept gives 1500 before, 1100 after and 400
      // saved.
      after_ += r.originalSize;
      break;
    case Outcome::kRestored:
      ++restored_;
      break;
    case Outcome::kFailed:
      // Keeps the whole result because Table prints its path and error later; failed() and
      // ExitStatus() read this list too.
      failures_.push_back(r);
      break;
  }
}

std::string Summary::Json(bool restore) const {
  util::JsonObject s;
  s.Add("images", images_);
  if (restore) {
    s.Add("restored", restored_);
  } else {
    s.Add("compressed", compressed_).Add("kept", kept_);
  }
  s.Add("failed", failed());
  if (!restore) {
    s.Add("bytesBefore", before_).Add("bytesAfter", after_).Add("saved", saved());
  }
  if (scored_ > 0) {
    s.Add("scored", scored_)
        .AddRaw("meanScore", ScoreFigure(meanScore()))
        .AddRaw("lowestScore", ScoreFigure(lowest_));
  }
  return util::JsonObject().AddRaw("summary", s.Text()).Text();
}

std::string Summary::Table(bool restore, bool colour) const {
  std::string t;
  auto row = [&t](std::string_view label, const std::string& value, std::string_view note = {}) {
    t += fmt::format("{:<12}{:>10}{}\n", label, value, note);
  };
  if (restore) {
    row("restored", std::to_string(restored_));
  } else {
    row("compressed", std::to_string(compressed_));
    row("kept", std::to_string(kept_));
  }
  row("failed", std::to_string(failed()));
  if (!restore) {
    row("before", FormatBytes(before_));
    row("after", FormatBytes(after_));
    std::string share;
    // Avoids dividing by zero when nothing was compressed or kept; 1000 before and 600 after give
    // 40.0%.
    if (before_ > 0) {
      share = fmt::format(
          "  ({:.1f}%)", 100.0 * static_cast<double>(this->saved()) / static_cast<double>(before_));
    }
    row("saved", FormatBytes(this->saved()), share);
  }
  if (scored_ > 0) {
    row("mean score", ScoreFigure(meanScore()));
    row("lowest", ScoreFigure(lowest_));
  }
  for (const ImageResult& f : failures_) {
    std::string line = util::FormatLine("failed: {}: {}", f.path, f.error);
    // The line break is added outside the colour, so the colour is reset before the line ends.
    t += colour ? fmt::format(fmt::fg(fmt::terminal_color::red), "{}", line) : line;
    t += '\n';
  }
  return t;
}

}  // namespace core::cli
