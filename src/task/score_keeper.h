// The perceptual scores of compressed images and their difference maps. A score is kept per
// image, and a map as a file in the cache (task/difference_cache.h), while the image stays as
// it was (TaskImage::Changes: not compressed again, restored or removed). Whatever is not
// known yet is made on one scoring thread at a lower priority (nice +10), so compressions keep
// the processors: one image at a time, in the order asked. Work that nobody waits for any more
// is dropped before it starts; work in progress ends when its image changes, and is then
// answered from the image's new state. Callable from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quality/compare.h"
#include "task/task_errors.h"
#include "task/task_manager.h"
#include "util/error.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::task {

// No image of the list has the id.
inline constexpr TaskError errorImageNotFound = TaskError::Named("errorImageNotFound");
// The original or the compressed output of a compressed image is no longer on disk.
inline constexpr TaskError errorFilesGone = TaskError::Named("errorFilesGone");

// One image's answer: its comparison, or the reason it has none: errorImageNotFound,
// engine::errorNotCompressed, errorFilesGone, quality::ErrTooLarge, quality::ErrTooSmall,
// or the decoder's error.
struct ScoreAnswer {
  util::Error err;
  quality::Comparison comparison;
};

class ScoreKeeper {
 public:
  // Images are looked up in `manager`, which must outlive the keeper; a pair above
  // `maxPixels` is refused. Starts the scoring thread.
  ScoreKeeper(taskManager& manager, int64_t maxPixels);
  // Ends the work in progress and joins the scoring thread; waiting callers get nullopt.
  ~ScoreKeeper();
  ScoreKeeper(const ScoreKeeper&) = delete;
  ScoreKeeper& operator=(const ScoreKeeper&) = delete;

  // The answer for each of `ids`, in their order; known scores at once, the rest queued in
  // that order. Waits until every id has its answer; `abandoned` (when set) is asked while it
  // waits, and when it returns true, the work queued for this call alone is dropped and
  // nullopt returned.
  std::optional<std::vector<ScoreAnswer>> Scores(const std::vector<uint64_t>& ids,
                                                 const std::function<bool()>& abandoned = nullptr)
      EXCLUDES(mu_);

  // The file of image `id`'s difference map, made on the scoring thread the first time.
  // Errors: those of ScoreAnswer, the file's.
  util::Result<std::string> DifferenceMapFile(uint64_t id) EXCLUDES(mu_);

 private:
  enum class Kind { kScore, kMap };
  struct Job {
    uint64_t id = 0;
    Kind kind = Kind::kScore;
    int waiters = 0;
    bool done = false;
    ScoreAnswer answer;
    std::string mapFile;
  };
  // What is known of an image while its Changes() stays `changes`.
  struct Known {
    uint64_t changes = 0;
    std::optional<ScoreAnswer> answer;
    std::string mapFile;
  };

  void Loop() EXCLUDES(mu_);
  // Does `job`'s work without the lock; the image's state decides what is left to do.
  void Work(Job& job) EXCLUDES(mu_);
  // The known score or map of `id`, when the image is as it was then.
  const Known* known(uint64_t id) REQUIRES(mu_);
  // A job of `kind` for `id` with one waiter more: the one queued or running, or a new one.
  std::shared_ptr<Job> enqueue(uint64_t id, Kind kind) REQUIRES(mu_);
  // One waiter fewer; a queued job nobody waits for leaves the queue.
  void release(const std::shared_ptr<Job>& job) REQUIRES(mu_);
  // Waits for `jobs` (null entries are known already); false when abandoned or stopping.
  bool waitFor(const std::vector<std::shared_ptr<Job>>& jobs,
               const std::function<bool()>& abandoned) REQUIRES(mu_);

  taskManager& manager_;
  const int64_t maxPixels_;

  util::Mutex mu_;
  util::CondVar changed_{&mu_};
  bool stopping_ GUARDED_BY(mu_) = false;
  std::atomic<bool> stopFlag_{false};  // stopping_, read by the work in progress
  std::deque<std::shared_ptr<Job>> queue_ GUARDED_BY(mu_);
  std::shared_ptr<Job> running_ GUARDED_BY(mu_);
  std::map<uint64_t, Known> known_ GUARDED_BY(mu_);

  std::thread thread_;  // last: started once everything above exists
};

}  // namespace core::task
