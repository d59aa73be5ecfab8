/*
 * Measures how far compressed images differ from their originals on one background thread and
 * remembers the answers. A request first looks for an answer kept for the image's present change
 * count; without one it queues a job, or joins an equal one, and waits on changed_ until Loop
 * marks it done. Work measures without mu_, checks that the image did not change meanwhile, and
 * stores the answer for the next request. The queue, the running job, the waiter counts and the
 * known answers are shared under mu_.
 */
#include "task/score_keeper.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/error_kinds.h"
#include "imaging/png_encode.h"
#include "platform/thread_priority.h"
#include "quality/difference_map.h"
#include "task/difference_cache.h"
#include "util/log.h"

namespace core::task {
namespace {

constexpr int kNiceIncrement = 10;
constexpr auto kAbandonPoll = std::chrono::milliseconds(100);

bool Exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

// An answer that stays true while the image does: a score, or a refusal of the pair itself.
bool Keepable(const ScoreAnswer& a) {
  return !a.err || a.err == quality::ErrTooLarge || a.err == quality::ErrTooSmall;
}

}  // namespace

ScoreKeeper::ScoreKeeper(taskManager& manager, int64_t maxPixels)
    : manager_(manager), maxPixels_(maxPixels), thread_([this] { Loop(); }) {}

// Loop and waitFor look at stopping_ under mu_, while a measurement in progress holds no lock and
// polls stopFlag_. The lock is given back before the join, because Loop needs it to finish.
ScoreKeeper::~ScoreKeeper() {
  {
    util::MutexLock lock(&mu_);
    stopping_ = true;
    stopFlag_ = true;
    changed_.SignalAll();
  }
  thread_.join();
}

// An answer counts only for the change count it was measured at; the entry of a removed or changed
// image is dropped here. The pointer leads into known_, so it must be used before mu_ is released.
const ScoreKeeper::Known* ScoreKeeper::known(uint64_t id) {
  auto it = known_.find(id);
  if (it == known_.end()) return nullptr;
  std::shared_ptr<TaskImage> image = manager_.GetImage(id);
  if (!image || image->Changes() != it->second.changes) {
    known_.erase(it);
    return nullptr;
  }
  return &it->second;
}

// Each call adds one waiter and needs one release. Asking for the score of image 7 twice gives one
// job with two waiters, while its map is a job of its own.
std::shared_ptr<ScoreKeeper::Job> ScoreKeeper::enqueue(uint64_t id, Kind kind) {
  auto same = [&](const std::shared_ptr<Job>& j) { return j->id == id && j->kind == kind; };
  std::shared_ptr<Job> job;
  if (running_ && same(running_)) {
    job = running_;
  } else if (auto it = std::find_if(queue_.begin(), queue_.end(), same); it != queue_.end()) {
    job = *it;
  } else {
    job = std::make_shared<Job>();
    job->id = id;
    job->kind = kind;
    queue_.push_back(job);
    changed_.SignalAll();
  }
  ++job->waiters;
  return job;
}

// Only a job still in the queue is dropped with its last waiter; a running one goes on, and its
// answer may serve later requests.
void ScoreKeeper::release(const std::shared_ptr<Job>& job) {
  if (--job->waiters > 0 || job->done || job == running_) return;
  queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
  util::LogInfo("[score] {}: dropped, nobody waits for it", job->id);
}

bool ScoreKeeper::waitFor(const std::vector<std::shared_ptr<Job>>& jobs,
                          const std::function<bool()>& abandoned) {
  for (;;) {
    if (stopping_) return false;
    const bool all = std::all_of(jobs.begin(), jobs.end(),
                                 [](const std::shared_ptr<Job>& j) { return !j || j->done; });
    if (all) return true;
    if (abandoned && abandoned()) return false;
    // Nothing signals that a caller gave up, so the wait also ends after 100 ms to ask. mu_ is
    // free meanwhile, which the worker needs to finish a job.
    changed_.WaitFor(kAbandonPoll);
  }
}

std::optional<std::vector<ScoreAnswer>> ScoreKeeper::Scores(
    const std::vector<uint64_t>& ids, const std::function<bool()>& abandoned) {
  util::MutexLock lock(&mu_);
  std::vector<ScoreAnswer> answers(ids.size());
  std::vector<std::shared_ptr<Job>> jobs(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const Known* k = known(ids[i]);
    if (k != nullptr && k->answer) {
      answers[i] = *k->answer;
    } else {
      jobs[i] = enqueue(ids[i], Kind::kScore);
    }
  }
  const bool answered = waitFor(jobs, abandoned);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!jobs[i]) continue;
    if (answered) answers[i] = jobs[i]->answer;
    // Done after a failed wait too, since enqueue counted this caller; otherwise an abandoned job
    // would stay queued.
    release(jobs[i]);
  }
  if (!answered) return std::nullopt;
  return answers;
}

util::Result<std::string> ScoreKeeper::DifferenceMapFile(uint64_t id) {
  util::MutexLock lock(&mu_);
  const Known* k = known(id);
  // The file may have left the cache since, so a remembered path is used only while it exists.
  if (k != nullptr && Exists(k->mapFile)) return {k->mapFile, {}};
  std::shared_ptr<Job> job = enqueue(id, Kind::kMap);
  const bool answered = waitFor({job}, nullptr);
  release(job);
  if (!answered) return {{}, quality::ErrStopped};
  if (job->answer.err) return {{}, job->answer.err};
  return {job->mapFile, {}};
}

void ScoreKeeper::Loop() {
  if (std::string err = platform::LowerThreadPriority(kNiceIncrement); !err.empty()) {
    util::LogWarn("[score] lower priority: {}", err);
  }
  for (;;) {
    std::shared_ptr<Job> job;
    {
      util::MutexLock lock(&mu_);
      while (!stopping_ && queue_.empty()) changed_.Wait();
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
      // Set under the same lock as the pop, so that enqueue finds the job either in the queue or
      // here and adds no second one.
      running_ = job;
    }
    Work(*job);
    util::MutexLock lock(&mu_);
    job->done = true;
    running_.reset();
    changed_.SignalAll();
  }
}

void ScoreKeeper::Work(Job& job) {
  // An image that changes while it is scored is looked at again: it may be restored (not
  // compressed), removed, or compressed anew.
  for (;;) {
    std::shared_ptr<TaskImage> image = manager_.GetImage(job.id);
    if (!image) {
      job.answer = {errorImageNotFound, {}};
      return;
    }
    // Read before the paths: a change after this point shows as a different count below, and the
    // measurement is repeated.
    const uint64_t changes = image->Changes();
    if (!image->IsCompressed()) {
      job.answer = {engine::errorNotCompressed, {}};
      return;
    }
    const std::string original = image->OriginalImagePath();
    const std::string result = image->CompressedImagePath();
    if (!Exists(original) || !Exists(result)) {
      job.answer = {errorFilesGone, {}};
      return;
    }
    const quality::StopCheck stop = [&] { return stopFlag_ || image->Changes() != changes; };
    ScoreAnswer answer;
    std::string mapFile;
    auto pair = quality::PreparePair(original, result, maxPixels_);
    if (pair.err) {
      answer.err = pair.err;
    } else if (job.kind == Kind::kScore) {
      auto compared = quality::ComparePrepared(pair.value, nullptr, stop);
      answer = {compared.err, compared.value};
    } else {
      auto map = quality::DifferenceMapOf(pair.value, stop);
      answer = {map.err, map.value.comparison};
      if (!map.err) {
        auto png = imaging::PNGImageToBytes(map.value.image);
        auto written =
            png.err ? util::Result<std::string>{{}, png.err}
                    : DifferenceCache(manager_.folders().cache(), manager_.folders().tempRecords())
                          .Write(image->Path, png.value);
        answer.err = written.err;
        mapFile = written.value;
      }
    }
    if (stopFlag_) {
      job.answer = {quality::ErrStopped, {}};
      return;
    }
    if (image->Changes() != changes) {
      // Written after the image changed: stale, and the change's own removal may be past.
      if (!mapFile.empty()) {
        if (util::Error err =
                DifferenceCache(manager_.folders().cache(), manager_.folders().tempRecords())
                    .Remove(image->Path)) {
          util::LogWarn("[score] stale difference map of {}: {}", image->Path, err.Text());
        }
      }
      continue;
    }
    job.answer = answer;
    job.mapFile = mapFile;
    const std::string outcome =
        answer.err ? answer.err.Text() : fmt::format("{:.2f}", answer.comparison.score);
    util::LogInfo("[score] {} {}: {}", job.id, image->Path, outcome);
    util::MutexLock lock(&mu_);
    Known& k = known_[job.id];
    // A score and a map of the same change count share one entry; another count discards both. A
    // map job also leaves its comparison as the answer, so a later score request needs no new
    // measurement.
    if (k.changes != changes) k = Known{changes, std::nullopt, {}};
    if (Keepable(answer)) k.answer = answer;
    if (!mapFile.empty()) k.mapFile = mapFile;
    return;
  }
}

}  // namespace core::task
