// One compression batch of the command line: receives the task manager's events, turns each
// into the image's result (a JSON line at once with -json), keeps the summary, and lets the
// main thread wait for the batch with the progress bar drawn. Events come on compression
// threads; everything here is guarded by one lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "cli/console.h"
#include "cli/summary.h"
#include "task/task_image.h"
#include "task/task_manager.h"
#include "util/error.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::cli {

class CompressBatch final : public task::CompressListener {
 public:
  // `json`: print each result as it arrives. `score`: score each result against its original
  // once it is written (on the compression's thread), and print a line for it without `json`.
  // The batch waits for no image until Expect.
  CompressBatch(Console* console, bool json, bool score);

  // The images the batch waits for; given before their compressions start.
  void Expect(int64_t total) EXCLUDES(mu_);

  void OnCompressStart(const std::shared_ptr<task::TaskImage>& image) override;
  void OnCompressSuccess(const std::shared_ptr<task::TaskImage>& image) override EXCLUDES(mu_);
  void OnCompressFailed(const std::shared_ptr<task::TaskImage>& image,
                        const util::Error& err) override EXCLUDES(mu_);

  // Adds a result that did not come from the manager (a path that does not exist).
  void AddResult(const ImageResult& r) EXCLUDES(mu_);

  // Waits until every image has ended, or `stopRequested` returns true (polled every 100 ms);
  // redraws the progress bar meanwhile. Returns true when every image ended.
  bool Wait(const std::function<bool()>& stopRequested) EXCLUDES(mu_);

  // From now on a failure is reported as "interrupted": it comes from a stop request.
  void MarkInterrupted() EXCLUDES(mu_);

  Summary summary() const EXCLUDES(mu_);

 private:
  void add(const ImageResult& r) REQUIRES(mu_);
  void draw() EXCLUDES(mu_);

  Console* const console_;
  const bool json_;
  const bool score_;
  const std::chrono::steady_clock::time_point start_;
  mutable util::Mutex mu_;
  util::CondVar changed_{&mu_};
  int64_t total_ GUARDED_BY(mu_) = 0;
  int64_t ended_ GUARDED_BY(mu_) = 0;
  bool interrupted_ GUARDED_BY(mu_) = false;
  Summary summary_ GUARDED_BY(mu_);
};

}  // namespace core::cli
