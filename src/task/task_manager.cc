/*
 * Carries images from import to a finished compression on a pool of worker threads. Include walks
 * folders and registers new paths, Compress attaches options and queues images, and the workers
 * pop them, run each under its own cancel token and report the result to the image's run record
 * and the listener. mu_ makes steps that span the tables and the queue one unit, tableMu_ guards
 * just the two maps, and runningMu_ guards the tokens that the destructor cancels. Remove and
 * Restore take images out under mu_ and do the slow part after releasing it.
 */
#include "task/task_manager.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <unordered_set>
#include <utility>

#include "engine/error_kinds.h"
#include "util/image_discovery.h"
#include "util/log.h"

namespace core::task {

int ParallelLimit(unsigned logicalProcessors) {
  return logicalProcessors > 1 ? static_cast<int>(logicalProcessors) - 1 : 1;
}

taskManager::taskManager(ManagerConfig config)
    : folders_(std::make_shared<const ImageFolders>(std::move(config.folders))),
      paths_(config.paths ? std::move(config.paths) : std::make_shared<engine::PathRegistry>()),
      parallelism_(std::max(config.parallelism, 1)),
      listener_(config.listener),
      compress_(std::move(config.compress)),
      waitingQueue_(NewImageQueue()),
      compressTimeout_(config.compressTimeout) {
  workers_.reserve(static_cast<size_t>(parallelism_));
  // The clamp above guarantees at least one worker: a configured 0 or -3 gives 1. Threads start in
  // the body because they use the queue and the other members at once.
  for (int i = 0; i < parallelism_; ++i) workers_.emplace_back([this] { ForeverDoCompress(); });
}

taskManager::~taskManager() {
  // Closing comes before cancelling, so a worker whose compression is cancelled finds the queue
  // closed instead of starting the next image.
  waitingQueue_->Close();
  {
    util::MutexLock lock(&runningMu_);
    // The flag is set in the same hold that cancels the tokens. A token is therefore either in
    // running_ by now and cancelled here, or registers later and sees the flag in Running's
    // constructor.
    shuttingDown_ = true;
    for (util::CancelToken* stop : running_) stop->Cancel();
  }
  // Joined without runningMu_, because a finishing worker needs that lock in ~Running; holding it
  // here would deadlock.
  for (std::thread& worker : workers_) worker.join();
}

class taskManager::Running {
 public:
  Running(taskManager& manager, util::CancelToken& stop) : manager_(manager), stop_(stop) {
    util::MutexLock lock(&manager_.runningMu_);
    if (manager_.shuttingDown_) stop_.Cancel();
    manager_.running_.insert(&stop_);
  }
  ~Running() {
    util::MutexLock lock(&manager_.runningMu_);
    manager_.running_.erase(&stop_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  taskManager& manager_;
  util::CancelToken& stop_;
};

void taskManager::ForeverDoCompress() {
  while (std::shared_ptr<TaskImage> image = waitingQueue_->WaitPop()) {
    std::optional<util::CancelToken::Clock::time_point> deadline;
    // The clock starts when the image is popped, so time spent waiting in the queue does not count
    // against the limit.
    if (compressTimeout_.count() > 0) deadline = util::CancelToken::Clock::now() + compressTimeout_;
    util::CancelToken stop(deadline);
    // Declared after stop and so destroyed before it: running_ never holds a pointer to a dead
    // token.
    Running running(*this, stop);
    doCompress(image, stop);
  }
}

void taskManager::doCompress(const std::shared_ptr<TaskImage>& image, util::CancelToken& stop) {
  // The record is updated before each event, so a client that lists the images after an
  // event sees the state the event announced.
  bool ended = false;
  // Remembers that the run record was closed, so the catch block does not overwrite a result when
  // the listener throws after it.
  auto end = [&](util::Error err) {
    ended = true;
    image->Run.Ended(std::move(err));
  };
  try {
    util::LogInfo("[task] compress ... {}", image->Path);
    image->Run.Started();
    if (listener_ != nullptr) listener_->OnCompressStart(image);

    util::Error err = compress_ ? compress_(*image) : image->Compress(&stop);
    // An ended compression says why it ended, not which of its steps noticed.
    if (err == util::CancelledError()) {
      // A cancelled run has two possible causes, and the token tells them apart: its deadline
      // passed, or the manager is shutting down.
      err = stop.TimedOut() ? util::Error(ErrorCompressTimeout) : util::Error(ErrorCancelled);
    }
    if (err) {
      util::LogInfo("[task] compress !!! {} {}", image->Path, err.Text());
      end(err);
      if (listener_ != nullptr) listener_->OnCompressFailed(image, err);
      return;
    }
    // The compression hands over the output it committed, with its size: it is not measured
    // again. A success that left no output behind cannot be reported as one.
    if (image->CompressedImagePath().empty()) {
      util::LogInfo("[task] compress !!!! {} {}", image->Path, "no compressed file was recorded");
      end(engine::ErrorCompressFileFailed);
      if (listener_ != nullptr) {
        listener_->OnCompressFailed(image, engine::ErrorCompressFileFailed);
      }
      return;
    }
    util::LogInfo("[task] compress >>> {} {}", image->Path, image->CompressedSize());
    end({});
    if (listener_ != nullptr) listener_->OnCompressSuccess(image);
  } catch (const std::exception& e) {
    // A listener's exception must not end the process from a worker.
    util::LogError("[task] compress {}: {}", image->Path, e.what());
    // Reached with ended still false when, for example, OnCompressStart throws; the record then
    // fails with the exception's text instead of staying started.
    if (!ended) end(util::Error::New(e.what()));
  }
}

std::vector<std::shared_ptr<TaskImage>> taskManager::Include(
    const std::function<void(const std::string& name)>& onFound,
    const std::vector<std::string>& paths) {
  std::vector<util::PathFileInfo> found;
  util::GrepImages(
      paths,
      [&](util::PathFileInfo&& record) {
        // The name is read before the record is moved away on the next step.
        if (onFound) onFound(record.FileInfo.Name);
        found.push_back(std::move(record));
        return true;
      },
      [](const std::string& folder, const std::string& reason) {
        util::LogWarn("include: cannot enter {}: {}", folder, reason);
      });
  // Byte order of path (std::string compares bytes); of the records of one path, which roots
  // that overlap give, the last one counts.
  std::stable_sort(
      found.begin(), found.end(),
      [](const util::PathFileInfo& a, const util::PathFileInfo& b) { return a.Path < b.Path; });

  // Held from the first has() to the last registerImage(), so two imports running at once cannot
  // both register the same path.
  util::MutexLock lock(&mu_);
  std::vector<std::shared_ptr<TaskImage>> newTaskImages;
  for (size_t i = 0; i < found.size(); ++i) {
    const util::PathFileInfo& record = found[i];
    // Skips a record when the next has the same path. For paths a, b, b, index 1 is passed over
    // and indexes 0 and 2 go on.
    if (i + 1 < found.size() && found[i + 1].Path == record.Path) continue;
    if (has(record.Path)) continue;
    const util::FileInfo& info = record.FileInfo;
    const engine::SeenFile seen{static_cast<dev_t>(info.Device), static_cast<ino_t>(info.Inode),
                                static_cast<uid_t>(info.Owner), info.Link};
    // Reached just for paths that will be registered, so duplicates and known files use up no id.
    std::shared_ptr<TaskImage> image =
        NewTaskImage(_uuid, record.Path, info.Size, folders_, {paths_, thumbnailLock}, seen);
    registerImage(image);
    newTaskImages.push_back(std::move(image));
  }
  return newTaskImages;
}

std::vector<ListedTaskImage> taskManager::List() {
  std::vector<std::shared_ptr<TaskImage>> images = snapshot();
  // Table, queue and run records are read one after another without a common lock, so the list is
  // not a single instant: an image popped after this line still counts as queued here.
  // ImageStateOf weighs both facts.
  const std::unordered_set<const TaskImage*> waiting = waitingQueue_->Members();
  std::vector<ListedTaskImage> listed;
  listed.reserve(images.size());
  for (std::shared_ptr<TaskImage>& image : images) {
    RunRecord::Snapshot record = image->Run.Get();
    const bool queued = waiting.contains(image.get());
    ImageState state = ImageStateOf(record, queued, image->IsCompressed());
    util::Error error = state == ImageState::kFailed ? record.failure : util::Error();
    // The image is moved out last, since the state above is read through it.
    listed.push_back({std::move(image), state, std::move(error)});
  }
  return listed;
}

std::shared_ptr<TaskImage> taskManager::GetImage(uint64_t id) {
  util::MutexLock lock(&tableMu_);
  auto it = id2image_.find(id);
  return it == id2image_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TaskImage>> taskManager::snapshot() {
  util::MutexLock lock(&tableMu_);
  std::vector<std::shared_ptr<TaskImage>> images;
  images.reserve(id2image_.size());
  for (const auto& [id, image] : id2image_) images.push_back(image);
  return images;
}

void taskManager::Compress(const std::vector<uint64_t>& ids, engine::CompressOptionsRef options) {
  if (!options) options = std::make_shared<const engine::CompressOptions>();
  // Covers lookup and queueing together; otherwise a Remove in between could leave an unregistered
  // image in the queue.
  util::MutexLock lock(&mu_);
  std::vector<std::shared_ptr<TaskImage>> images;
  if (ids.empty()) {
    images = snapshot();
  } else {
    for (uint64_t id : ids) {
      if (std::shared_ptr<TaskImage> image = GetImage(id)) images.push_back(std::move(image));
    }
  }
  for (std::shared_ptr<TaskImage>& image : images) {
    // Options go on before the image is queued, because a worker may pop it immediately. An image
    // already waiting gets the new options too.
    image->SetOption(options);
    waitingQueue_->Append(std::move(image));
  }
}

std::vector<std::shared_ptr<TaskImage>> taskManager::takeOut(const std::vector<uint64_t>& ids,
                                                             bool unregistering) {
  util::MutexLock lock(&mu_);
  std::vector<std::shared_ptr<TaskImage>> images;
  for (uint64_t id : ids) {
    // With ids {4, 4}, unregistering returns the image once, as the second lookup finds nothing;
    // without unregistering it is returned twice.
    std::shared_ptr<TaskImage> image = GetImage(id);
    if (!image) continue;
    if (unregistering) {
      unregister(image);
      util::Print("remove {}", image->String());
    } else {
      waitingQueue_->Remove(image.get());
    }
    images.push_back(std::move(image));
  }
  return images;
}

void taskManager::Remove(const std::vector<uint64_t>& ids) {
  // Waiting for a running compression happens outside the manager's lock, so calls on other
  // images go on meanwhile.
  for (const std::shared_ptr<TaskImage>& image : takeOut(ids, true)) {
    if (util::Error err = image->Discard()) {
      util::LogError("[task] remove {}: {}", image->Path, err.Text());
    }
  }
}

void taskManager::Restore(const std::vector<uint64_t>& ids) {
  for (const std::shared_ptr<TaskImage>& image : takeOut(ids, false)) {
    // Dropped: "not compressed" is not reported, and a failed put-back is logged.
    image->Restore().IgnoreError();
    // Runs whatever Restore returned, so an image that had failed is listed as imported again.
    image->Run.ClearFailure();
  }
}

void taskManager::registerImage(const std::shared_ptr<TaskImage>& image) {
  util::MutexLock lock(&tableMu_);
  // Both maps change in one hold of the lock, so they list the same images whenever it is free.
  id2image_[image->ID] = image;
  path2image_[image->Path] = image;
}

void taskManager::unregister(const std::shared_ptr<TaskImage>& image) {
  {
    util::MutexLock lock(&tableMu_);
    if (!path2image_.contains(image->Path)) return;
    id2image_.erase(image->ID);
    path2image_.erase(image->Path);
  }
  // Done after tableMu_ is released, so the table lock and the queue's lock are not nested. The
  // caller's mu_ keeps Compress from queueing the image again in between.
  waitingQueue_->Remove(image.get());
}

bool taskManager::has(const std::string& path) {
  // tableMu_ protects just this read; it is the caller's mu_ that keeps a false answer valid until
  // registerImage.
  util::MutexLock lock(&tableMu_);
  return path2image_.contains(path);
}

}  // namespace core::task
