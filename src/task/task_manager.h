// The task manager: the registered images by id and by path, the waiting queue, and a fixed
// pool of `parallelism` workers, each taking the next waiting image in queue order and
// compressing it on its own thread. A worker waits on the queue's condition while nothing
// waits. Each running compression can be ended through its one cancel token, which also ends
// its tools: by its time limit ("COMPRESS_TIMEOUT") and when the manager shuts down
// ("CANCELLED"); an ended compression replaces nothing and reports one FAILED event.
// Compress holds the manager's lock for its whole run; Include walks the file system without it
// and holds it only to register what it found; Remove and Restore hold it only to find and
// take out their images, and wait for a running compression without it. GetImage takes only
// the short table lock. Compression events go to the listener given at construction
// (CompressListener).
// Lock order: the manager's lock, then an image's locks, the queue's lock or the table lock;
// a worker takes the queue's lock to pop and its image's locks to compress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/busy_paths.h"
#include "engine/compress_options.h"
#include "task/image_queue.h"
#include "task/task_errors.h"
#include "task/task_image.h"
#include "util/cancel_token.h"
#include "util/error.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::task {

// How many compressions may run at once on `logicalProcessors` processors: one fewer, but at
// least one (0, an unknown count, gives 1).
int ParallelLimit(unsigned logicalProcessors);

// One registered image as List reports it; `error` is the failure's error for kFailed.
struct ListedTaskImage {
  std::shared_ptr<TaskImage> image;
  ImageState state = ImageState::kImported;
  util::Error error;
};

// A compression that its time limit ended: it replaced nothing.
inline constexpr TaskError ErrorCompressTimeout = TaskError::Named("ErrorCompressTimeout");
// A compression that the manager's shutdown ended: it replaced nothing.
inline constexpr TaskError ErrorCancelled = TaskError::Named("ErrorCancelled");

// Receives a manager's compression events. They come on the compression threads, several at
// once, never under any lock of the manager: one OnCompressStart, then exactly one
// OnCompressSuccess or OnCompressFailed per compression. An exception thrown here is logged
// and goes no further.
class CompressListener {
 public:
  virtual ~CompressListener() = default;
  virtual void OnCompressStart(const std::shared_ptr<TaskImage>& image) = 0;
  virtual void OnCompressSuccess(const std::shared_ptr<TaskImage>& image) = 0;
  virtual void OnCompressFailed(const std::shared_ptr<TaskImage>& image,
                                const util::Error& err) = 0;
};

namespace internal {
// Stands in for TaskImage::Compress in the worker loop's compression threads; tests only.
using CompressFunc = std::function<util::Error(TaskImage&)>;
}  // namespace internal

// What a manager is made with.
struct ManagerConfig {
  ImageFolders folders{};  // the tool folder and the cache folder of every image
  // The files the process works on, shared with everything else in it that touches a path;
  // when null the manager makes one of its own.
  std::shared_ptr<engine::PathRegistry> paths{};
  int parallelism = 1;  // workers, so compressions running at once; below 1 counts as 1
  // Receives the compression events; null drops them. Must outlive the manager.
  CompressListener* listener = nullptr;
  internal::CompressFunc compress{};  // tests only: when set, replaces the compression of an image
  // A compression running longer is ended with ErrorCompressTimeout; 0: no limit.
  std::chrono::milliseconds compressTimeout{0};
};

class taskManager {
 public:
  // Creates the empty tables and queue and starts the workers.
  explicit taskManager(ManagerConfig config);
  // Shuts down: waiting images stay where they are and start no more; every running
  // compression is ended (its tools killed, its temporaries removed, nothing replaced, one
  // FAILED with ErrorCancelled) and waited for.
  ~taskManager();
  taskManager(const taskManager&) = delete;
  taskManager& operator=(const taskManager&) = delete;

  // Imports the image files found under `paths` (files and folders). The name of every file
  // found, new or not, is passed to `onFound` (when set) on the caller's thread as the walk
  // finds it. Paths not yet registered become images with consecutive new ids in ascending
  // byte order of path; they are returned in that order. The walk runs without the manager's
  // lock, which is taken only to register what it found, so calls on other images go on
  // meanwhile. Never fails: a path that cannot be walked yields nothing.
  std::vector<std::shared_ptr<TaskImage>> Include(
      const std::function<void(const std::string& name)>& onFound,
      const std::vector<std::string>& paths) EXCLUDES(mu_, tableMu_);

  // The registered image with `id`, or null. Waits only for a single table change.
  std::shared_ptr<TaskImage> GetImage(uint64_t id) EXCLUDES(tableMu_);

  // Every registered image in ascending id order with its state. Takes only the table lock,
  // the queue's lock and short field locks: never waits for a compression or the manager.
  std::vector<ListedTaskImage> List() EXCLUDES(tableMu_);

  // Attaches `options` (shared, unchanged afterwards; null counts as empty options) to each
  // image of `ids`, or of every registered image when `ids` is empty, and queues it unless it
  // is already waiting. Unknown ids are passed over.
  void Compress(const std::vector<uint64_t>& ids, engine::CompressOptionsRef options)
      EXCLUDES(mu_, tableMu_);

  // Unregisters each image, takes it out of the queue and deletes its backup and thumbnail
  // once a running compression of it has ended (it may still need the backup); its own files
  // stay. The wait holds no lock of the manager.
  void Remove(const std::vector<uint64_t>& ids) EXCLUDES(mu_, tableMu_);

  // Takes each image out of the queue and restores it, waiting for a running compression of
  // it without holding the manager's lock; errors are not reported (a failed put-back is
  // logged by the image).
  void Restore(const std::vector<uint64_t>& ids) EXCLUDES(mu_, tableMu_);

  int parallelism() const { return parallelism_; }
  // The folders the manager's images work with.
  const ImageFolders& folders() const { return *folders_; }
  // The number of images waiting; for tests and diagnostics.
  int64_t WaitingLength() { return waitingQueue_->Length(); }

 private:
  // One worker: pops the next image (waiting on the queue's condition while none waits) and
  // compresses it, until the queue is closed.
  void ForeverDoCompress();
  // One compression with its log lines and events, ended early through `stop`.
  void doCompress(const std::shared_ptr<TaskImage>& image, util::CancelToken& stop);
  // A compression's token, known to the shutdown while it runs; one that comes after the
  // shutdown began is cancelled at once.
  class Running;

  // The registered images of `ids` (unknown ids passed over), unregistered or only taken out
  // of the queue, under the manager's lock.
  std::vector<std::shared_ptr<TaskImage>> takeOut(const std::vector<uint64_t>& ids,
                                                  bool unregistering) EXCLUDES(mu_, tableMu_);
  void registerImage(const std::shared_ptr<TaskImage>& image) REQUIRES(mu_) EXCLUDES(tableMu_);
  void unregister(const std::shared_ptr<TaskImage>& image) REQUIRES(mu_) EXCLUDES(tableMu_);
  bool has(const std::string& path) REQUIRES(mu_) EXCLUDES(tableMu_);
  std::vector<std::shared_ptr<TaskImage>> snapshot() EXCLUDES(tableMu_);

  const ImageFoldersRef folders_;
  // The source of image ids: the first id of a manager is 1, and no id is given twice.
  std::atomic<uint64_t> _uuid{0};
  // Lets one thumbnail of this manager's images be made at a time; taken after an image's
  // lock. Shared with the images, which may outlive the manager.
  const std::shared_ptr<util::Mutex> thumbnailLock = std::make_shared<util::Mutex>();
  const std::shared_ptr<engine::PathRegistry> paths_;
  const int parallelism_;
  CompressListener* const listener_;
  const internal::CompressFunc compress_;

  util::Mutex mu_ ACQUIRED_BEFORE(tableMu_);
  const std::unique_ptr<ImageQueue> waitingQueue_;

  util::Mutex tableMu_;
  std::map<uint64_t, std::shared_ptr<TaskImage>> id2image_ GUARDED_BY(tableMu_);
  std::map<std::string, std::shared_ptr<TaskImage>> path2image_ GUARDED_BY(tableMu_);

  const std::chrono::milliseconds compressTimeout_;

  // The tokens of the running compressions, for the shutdown.
  util::Mutex runningMu_;
  std::set<util::CancelToken*> running_ GUARDED_BY(runningMu_);
  bool shuttingDown_ GUARDED_BY(runningMu_) = false;

  std::vector<std::thread> workers_;  // last: started once everything above exists
};

}  // namespace core::task
