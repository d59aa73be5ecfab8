// The outcome of every image of a batch and what the batch adds up to: the JSON line of each
// image and of the whole for scripts, the closing table for people, and the exit status.
// A Summary belongs to one thread at a time (the batch guards it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quality/compare.h"

namespace core::cli {

enum class Outcome {
  kCompressed,  // the output is smaller and stands where it belongs
  kKept,        // nothing changed: the result was not smaller, or the file is our output already
  kRestored,    // the original is back
  kFailed,
};

struct ImageResult {
  std::string path;
  Outcome outcome = Outcome::kFailed;
  std::string output;        // compressed: the output file
  int64_t originalSize = 0;  // bytes of the image before
  int64_t resultSize = 0;    // compressed: bytes of the output; kept: of the result refused
  std::string error;         // failed: the error text; kept: the reason
  // compressed, with -score: the result against its original, or why it has no score
  std::optional<quality::Comparison> comparison;
  std::string scoreError;
};

// {"path":...,"status":"compressed","output":...,"originalSize":N,"compressedSize":N} and
// the like; fields that do not apply to the outcome are left out. A scored result adds
// "score", "reading", "scaled" and "firstFrameOnly", or "scoreError".
std::string ResultJson(const ImageResult& r);

// A scored result for people: "<path> -> <output>: 87.06 excellent", or the score's error.
std::string ScoredLine(const ImageResult& r);

class Summary {
 public:
  void Add(const ImageResult& r);

  int64_t images() const { return images_; }
  int64_t compressed() const { return compressed_; }
  int64_t kept() const { return kept_; }
  int64_t restored() const { return restored_; }
  int64_t failed() const { return static_cast<int64_t>(failures_.size()); }
  // Bytes of the compressed and kept images before and after; failures count for neither.
  int64_t bytesBefore() const { return before_; }
  int64_t bytesAfter() const { return after_; }
  int64_t saved() const { return before_ - after_; }

  // The scores of the scored results: how many, their mean and the lowest.
  int64_t scored() const { return scored_; }
  double meanScore() const { return scored_ > 0 ? scoreSum_ / static_cast<double>(scored_) : 0; }
  double lowestScore() const { return lowest_; }

  // 0 when no image failed, 1 otherwise.
  int ExitStatus() const { return failures_.empty() ? 0 : 1; }

  // {"summary":{"images":N,"compressed":N,"kept":N,"failed":N,"bytesBefore":N,
  // "bytesAfter":N,"saved":N}}; a restore has "restored" instead of the rest; with scores,
  // "scored", "meanScore" and "lowestScore" follow.
  std::string Json(bool restore) const;
  // The table: one row per count, then (for compressions) the bytes, then every failure on a
  // line of its own, "failed: <path>: <error>"; with scores, the mean and the lowest after the
  // bytes. `colour` paints the failures red.
  std::string Table(bool restore, bool colour) const;

 private:
  int64_t images_ = 0;
  int64_t compressed_ = 0;
  int64_t kept_ = 0;
  int64_t restored_ = 0;
  int64_t before_ = 0;
  int64_t after_ = 0;
  int64_t scored_ = 0;
  double scoreSum_ = 0;
  double lowest_ = 100;
  std::vector<ImageResult> failures_;
};

}  // namespace core::cli
