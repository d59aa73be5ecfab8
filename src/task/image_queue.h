// ImageQueue: the images waiting for compression, first in, first out, never the same image
// twice (identity, not path). It refers to the images and owns none of them for good: the
// task manager's tables do. Every operation holds the queue's lock only for its own short
// run and takes no other lock meanwhile but a popped image's run record (innermost); only
// WaitPop waits, on the queue's condition, with the lock released. Callable from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>

#include "task/task_image.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::task {

class ImageQueue {
 public:
  ImageQueue() = default;
  ImageQueue(const ImageQueue&) = delete;
  ImageQueue& operator=(const ImageQueue&) = delete;

  // Adds `image` at the end unless it is already waiting.
  void Append(std::shared_ptr<TaskImage> image) EXCLUDES(mu_);
  // Takes the first image out and marks it dequeued in its run record under the queue's lock,
  // so that a reader of the queue and the record never sees it neither waiting nor taken;
  // null when none is waiting.
  std::shared_ptr<TaskImage> Pop() EXCLUDES(mu_);
  // Pop, waiting while the queue is empty; null once the queue is closed, also when images
  // still wait (they stay where they are).
  std::shared_ptr<TaskImage> WaitPop() EXCLUDES(mu_);
  // Wakes every WaitPop and makes it return null, now and from now on.
  void Close() EXCLUDES(mu_);
  // Takes `image` out wherever it stands; the others keep their order.
  void Remove(const TaskImage* image) EXCLUDES(mu_);
  // The position of `image`, 0 for the first; -1 when it is not waiting.
  int64_t IndexOf(const TaskImage* image) EXCLUDES(mu_);
  int64_t Length() EXCLUDES(mu_);
  // The images waiting now, for membership tests over many images at once.
  std::unordered_set<const TaskImage*> Members() EXCLUDES(mu_);

 private:
  int64_t indexOf(const TaskImage* image) REQUIRES(mu_);
  std::shared_ptr<TaskImage> popFirst() REQUIRES(mu_);

  util::Mutex mu_;
  util::CondVar nonEmpty_{&mu_};  // signalled by Append and Close
  bool closed_ GUARDED_BY(mu_) = false;
  std::deque<std::shared_ptr<TaskImage>> list_ GUARDED_BY(mu_);
  // The images of list_, so that a duplicate is refused without a scan.
  std::unordered_set<const TaskImage*> waiting_ GUARDED_BY(mu_);
};

std::unique_ptr<ImageQueue> NewImageQueue();

}  // namespace core::task
