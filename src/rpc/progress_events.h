// ProgressEvents: where a task manager's compression events become progress messages. It is
// the manager's listener and holds the open progress streams: the one-slot CompressProgress
// stream and every WatchProgress stream. No event ever waits for a client: each open stream
// has its own bounded feed (progress_feed.h). Callable from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "rpc.pb.h"
#include "rpc/grpc_web_call.h"
#include "rpc/progress_slot.h"
#include "rpc/progress_watchers.h"
#include "task/task_manager.h"
#include "util/error.h"

namespace core::rpc {

class ProgressEvents final : public task::CompressListener {
 public:
  using Stream = ServerStream<CompressProgressResponse>;

  // Holds the stream's feed in the progress slot and writes the events it gets until the
  // client goes away or is cut off, then empties the slot if it still holds this call's feed.
  void ServeSlot(Stream& stream);
  // Writes every event to this stream, beside every other watcher and the slot, until the
  // client goes away or is cut off.
  void ServeWatcher(Stream& stream);

  // The progress messages, handed to the slot's feed and to every watcher's feed. START
  // carries the id only; SUCCESS the id and the compressed size; FAILED the id and the error's
  // text, repaired to valid UTF-8. They wait only for the short locks of the slot and the
  // watchers.
  void SendStart(uint64_t id);
  void SendSuccess(uint64_t id, int64_t compressedSize);
  void SendFailed(uint64_t id, const util::Error& err);

  // The manager's events, each sent as its message.
  void OnCompressStart(const std::shared_ptr<task::TaskImage>& image) override {
    SendStart(image->ID);
  }
  void OnCompressSuccess(const std::shared_ptr<task::TaskImage>& image) override {
    SendSuccess(image->ID, image->CompressedSize());
  }
  void OnCompressFailed(const std::shared_ptr<task::TaskImage>& image,
                        const util::Error& err) override {
    SendFailed(image->ID, err);
  }

 private:
  void Publish(const CompressProgressResponse& message);

  ProgressSlot slot_;
  ProgressWatchers watchers_;
};

}  // namespace core::rpc
