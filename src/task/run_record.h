// RunRecord: where one image stands in the worker loop, for a client that asks for the state
// of every image at once (the progress events tell it only what happens while it listens).
// The worker loop and the task manager report each step; Snapshot reads them. Every method
// takes only the record's own short lock, so it may be called under any other lock and from
// any thread. ImageStateOf turns a snapshot into the state a client sees.
#pragma once

#include "util/error.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::task {

enum class ImageState {
  kImported,     // not queued: never compressed, or restored
  kWaiting,      // queued, or taken from the queue and waiting for a free slot
  kCompressing,  // a compression is running
  kCompressed,   // the last compression succeeded
  kFailed,       // the last compression failed
};

class RunRecord {
 public:
  struct Snapshot {
    int dequeued = 0;     // taken from the queue, compression not yet started
    int running = 0;      // compressions running (a second request may run behind the first)
    util::Error failure;  // the error of the last compression, empty after a success
  };

  // The worker loop took the image from the queue.
  void Dequeued() EXCLUDES(mu_);
  // A compression of the image starts (after Dequeued).
  void Started() EXCLUDES(mu_);
  // The compression ended, with `err` when it failed.
  void Ended(util::Error err) EXCLUDES(mu_);
  // The image was restored: an earlier failure no longer describes it.
  void ClearFailure() EXCLUDES(mu_);

  Snapshot Get() const EXCLUDES(mu_);

 private:
  mutable util::Mutex mu_;
  Snapshot now_ GUARDED_BY(mu_);
};

// The state for a snapshot, given whether the image is in the waiting queue and whether it
// holds a compressed result. A running compression wins over a queued one, which wins over
// the outcome of the last one.
ImageState ImageStateOf(const RunRecord::Snapshot& record, bool queued, bool compressed);

}  // namespace core::task
