// ImageQueue: the images waiting for compression, first in, first out, never the same image
// twice (identity, not path). It refers to the images and owns none of them for good: the
// task manager's tables do. Every operation holds the queue's lock only for its own short
// run, takes no other lock meanwhile and waits for nothing; callable from any thread.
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
  // Takes the first image out; null when none is waiting.
  std::shared_ptr<TaskImage> Pop() EXCLUDES(mu_);
  // Takes `image` out wherever it stands; the others keep their order.
  void Remove(const TaskImage* image) EXCLUDES(mu_);
  // The position of `image`, 0 for the first; -1 when it is not waiting.
  int64_t IndexOf(const TaskImage* image) EXCLUDES(mu_);
  int64_t Length() EXCLUDES(mu_);
  // The images waiting now, for membership tests over many images at once.
  std::unordered_set<const TaskImage*> Members() EXCLUDES(mu_);

 private:
  int64_t indexOf(const TaskImage* image) REQUIRES(mu_);

  util::Mutex mu_;
  std::deque<std::shared_ptr<TaskImage>> list_ GUARDED_BY(mu_);
  // The images of list_, so that a duplicate is refused without a scan.
  std::unordered_set<const TaskImage*> waiting_ GUARDED_BY(mu_);
};

std::unique_ptr<ImageQueue> NewImageQueue();

}  // namespace core::task
