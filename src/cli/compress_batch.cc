/*
 * Collects the results of one compression batch while the main thread waits for it. The success
 * and failure events each build an ImageResult without the lock, then take it to count the image
 * as ended and pass the result to add, which updates the summary and prints. Expect sets the count
 * that Wait compares with, so it has to come before Wait. Wait sleeps, checks and redraws in turn
 * until the counts meet or a stop is requested.
 */
#include "cli/compress_batch.h"

#include "engine/error_kinds.h"
#include "format/apng.h"
#include "format/detect_format.h"
#include "quality/compare.h"

namespace core::cli {
namespace {

// The command line reads the file, so it can say why a PNG or GIF was refused; the wire keeps
// the engine's error kind.
std::string UnsupportedReason(const task::TaskImage& image) {
  const engine::CompressOptionsRef options = image.Option();
  if (engine::TargetFormatOf(options.get()) == engine::TargetFormat::kAvif) {
    // If the format can't be read, the checks below still run and the engine's own text is the
    // last resort.
    auto detected = format::DetectFileFormat(image.Path);
    if (!detected.err && detected.value == format::ImageFormat::kGif) {
      return "AVIF output takes JPEG and PNG; choose WebP for GIFs";
    }
  }
  auto animated = format::IsAnimatedPngFile(image.Path);
  if (!animated.err && animated.value) return "animated PNG, left unchanged";
  return engine::errorFormatNotSupported.Text();
}

// Failures that leave the file as it was, said in words; every other error keeps its text.
std::string FailureText(const std::shared_ptr<task::TaskImage>& image, const util::Error& err) {
  if (err == engine::errorFormatNotSupported) return UnsupportedReason(*image);
  if (err == engine::errorImageTooLarge) {
    return "too large to compress (over the pixel limit), left unchanged";
  }
  if (err == task::ErrorCompressTimeout) return "took longer than the time limit, left unchanged";
  if (err == task::ErrorCancelled) return "cancelled, left unchanged";
  return err.Text();
}

}  // namespace

CompressBatch::CompressBatch(Console* console, bool json, bool score)
    : console_(console), json_(json), score_(score), start_(std::chrono::steady_clock::now()) {}

void CompressBatch::Expect(int64_t total) {
  util::MutexLock lock(&mu_);
  total_ = total;
}

void CompressBatch::OnCompressStart(const std::shared_ptr<task::TaskImage>& /*image*/) {}

void CompressBatch::OnCompressSuccess(const std::shared_ptr<task::TaskImage>& image) {
  ImageResult r;
  r.path = image->Path;
  r.outcome = Outcome::kCompressed;
  r.output = image->CompressedImagePath();
  r.originalSize = image->OriginalSize;
  r.resultSize = image->CompressedSize();
  if (score_) {
    // Runs before the lock is taken, so a slow comparison holds up neither other events nor the
    // progress bar. If scoring fails the image still counts as compressed, and only scoreError is
    // set.
    auto compared = quality::CompareFiles(image->OriginalImagePath(), r.output);
    if (compared.err) {
      r.scoreError = compared.err.Text();
    } else {
      r.comparison = compared.value;
    }
  }
  util::MutexLock lock(&mu_);
  ++ended_;
  add(r);
}

void CompressBatch::OnCompressFailed(const std::shared_ptr<task::TaskImage>& image,
                                     const util::Error& err) {
  ImageResult r;
  r.path = image->Path;
  r.originalSize = image->OriginalSize;
  // Not smaller, or our own output already: the file stays as it was, which is no failure.
  if (err == engine::ErrorCompressLarger || err == engine::errorAlreadyCompressed) {
    r.outcome = Outcome::kKept;
    r.resultSize = image->CompressedSize();
  } else {
    r.outcome = Outcome::kFailed;
  }
  r.error = FailureText(image, err);
  // Tools end their messages with a line break; a result is one line.
  while (!r.error.empty() && (r.error.back() == '\n' || r.error.back() == ' ')) r.error.pop_back();
  util::MutexLock lock(&mu_);
  // Only real failures are renamed; a kept image keeps its reason, and so do failures added before
  // MarkInterrupted.
  if (interrupted_ && r.outcome == Outcome::kFailed) r.error = "interrupted";
  ++ended_;
  add(r);
}

// Does not raise ended_, so such a path must not be counted in Expect: with five paths, one of
// them missing, the total is 4.
void CompressBatch::AddResult(const ImageResult& r) {
  util::MutexLock lock(&mu_);
  add(r);
}

void CompressBatch::add(const ImageResult& r) {
  summary_.Add(r);
  if (json_) {
    console_->Result(ResultJson(r));
  } else if (score_ && r.outcome == Outcome::kCompressed) {
    console_->Result(ScoredLine(r));
  }
  changed_.SignalAll();
}

bool CompressBatch::Wait(const std::function<bool()>& stopRequested) {
  for (;;) {
    {
      util::MutexLock lock(&mu_);
      // Checked before the stop request, so a batch that has finished counts as complete even if a
      // stop arrives at the same moment. A total of 0 returns at once.
      if (ended_ >= total_) return true;
      // Called with mu_ held, so the callback must not call back into the batch.
      if (stopRequested()) return false;
      changed_.WaitFor(std::chrono::milliseconds(100));
    }
    // Outside the lock's scope because draw takes mu_ itself.
    draw();
  }
}

void CompressBatch::MarkInterrupted() {
  util::MutexLock lock(&mu_);
  interrupted_ = true;
}

void CompressBatch::draw() {
  Progress p;
  {
    // The numbers are copied together under the lock and drawn after it is released, so they agree
    // with each other and drawing does not block the compression threads.
    util::MutexLock lock(&mu_);
    p.done = ended_;
    p.total = total_;
    p.savedBytes = summary_.saved();
  }
  p.elapsedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  console_->Draw(p);
}

Summary CompressBatch::summary() const {
  util::MutexLock lock(&mu_);
  return summary_;
}

}  // namespace core::cli
