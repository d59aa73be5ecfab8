/*
 * Counts the steps of one image through the worker loop and derives from them the state a client
 * sees. Get copies the counts and the last error together, so ImageStateOf judges one moment
 * without holding the lock.
 */
#include "task/run_record.h"

#include <utility>

namespace core::task {

void RunRecord::Dequeued() {
  util::MutexLock lock(&mu_);
  ++now_.dequeued;
}

void RunRecord::Started() {
  util::MutexLock lock(&mu_);
  // A compression started without the loop (a test's direct call) has no dequeue to undo.
  if (now_.dequeued > 0) --now_.dequeued;
  // Both counts move under one lock, so no snapshot falls between waiting and running.
  ++now_.running;
}

void RunRecord::Ended(util::Error err) {
  util::MutexLock lock(&mu_);
  if (now_.running > 0) --now_.running;
  now_.failure = std::move(err);
}

void RunRecord::ClearFailure() {
  util::MutexLock lock(&mu_);
  now_.failure = {};
}

RunRecord::Snapshot RunRecord::Get() const {
  util::MutexLock lock(&mu_);
  return now_;
}

ImageState ImageStateOf(const RunRecord::Snapshot& record, bool queued, bool compressed) {
  if (record.running > 0) return ImageState::kCompressing;
  if (queued || record.dequeued > 0) return ImageState::kWaiting;
  if (record.failure) return ImageState::kFailed;
  return compressed ? ImageState::kCompressed : ImageState::kImported;
}

}  // namespace core::task
