/*
 * Keeps the order of the waiting images in a deque and their membership in a set of raw pointers,
 * both changed together under one mutex. Append wakes one waiting WaitPop, and both ways of
 * popping end in popFirst, which also marks the image's run record.
 */
#include "task/image_queue.h"

#include <utility>

namespace core::task {

void ImageQueue::Append(std::shared_ptr<TaskImage> image) {
  if (!image) return;  // a null entry would read as "queue empty" at Pop
  util::MutexLock lock(&mu_);
  // A refused insert leaves the image at its old place: appending A, B, A gives A, B.
  if (!waiting_.insert(image.get()).second) return;
  list_.push_back(std::move(image));
  nonEmpty_.Signal();
}

std::shared_ptr<TaskImage> ImageQueue::popFirst() {
  if (list_.empty()) return nullptr;
  std::shared_ptr<TaskImage> first = std::move(list_.front());
  list_.pop_front();
  // Without this the image could not be appended again after its pop.
  waiting_.erase(first.get());
  first->Run.Dequeued();
  return first;
}

std::shared_ptr<TaskImage> ImageQueue::Pop() {
  util::MutexLock lock(&mu_);
  return popFirst();
}

std::shared_ptr<TaskImage> ImageQueue::WaitPop() {
  util::MutexLock lock(&mu_);
  while (list_.empty() && !closed_) nonEmpty_.Wait();
  if (closed_) return nullptr;
  return popFirst();
}

void ImageQueue::Close() {
  util::MutexLock lock(&mu_);
  closed_ = true;
  // One new image serves one waiter, but closing ends the wait of all.
  nonEmpty_.SignalAll();
}

void ImageQueue::Remove(const TaskImage* image) {
  util::MutexLock lock(&mu_);
  const int64_t i = indexOf(image);
  if (i < 0) return;
  list_.erase(list_.begin() + i);
  waiting_.erase(image);
}

int64_t ImageQueue::IndexOf(const TaskImage* image) {
  util::MutexLock lock(&mu_);
  return indexOf(image);
}

int64_t ImageQueue::Length() {
  util::MutexLock lock(&mu_);
  return static_cast<int64_t>(list_.size());
}

int64_t ImageQueue::indexOf(const TaskImage* image) {
  if (!waiting_.contains(image)) return -1;
  for (size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].get() == image) return static_cast<int64_t>(i);
  }
  return -1;
}

std::unordered_set<const TaskImage*> ImageQueue::Members() {
  util::MutexLock lock(&mu_);
  return waiting_;
}

std::unique_ptr<ImageQueue> NewImageQueue() { return std::make_unique<ImageQueue>(); }

}  // namespace core::task
