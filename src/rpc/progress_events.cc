/*
 * Turns compression events into progress messages and serves the streams that carry them. A
 * serving call keeps its feed on its own stack, registers it, and blocks in Pump. It must
 * unregister the feed before returning, or a later event would reach a destroyed object.
 */
#include "rpc/progress_events.h"

#include "rpc/progress_feed.h"
#include "util/utf8.h"

namespace core::rpc {

void ProgressEvents::ServeSlot(Stream& stream) {
  ProgressFeed feed(&stream);
  slot_.Fill(&feed);
  feed.Pump();
  slot_.Release(&feed);
}

void ProgressEvents::ServeWatcher(Stream& stream) {
  ProgressFeed feed(&stream);
  watchers_.Add(&feed);
  feed.Pump();
  watchers_.Remove(&feed);
}

void ProgressEvents::Publish(const CompressProgressResponse& message) {
  // The slot and the watchers lock separately, so events published at once by two threads may
  // reach them in different orders.
  slot_.Send(message);
  watchers_.Send(message);
}

void ProgressEvents::SendStart(uint64_t id) {
  CompressProgressResponse message;
  message.set_id(id);
  message.set_status(CompressProgressResponse::START);
  Publish(message);
}

void ProgressEvents::SendSuccess(uint64_t id, int64_t compressedSize) {
  CompressProgressResponse message;
  message.set_id(id);
  message.set_status(CompressProgressResponse::SUCCESS);
  message.set_compressed_size(compressedSize);
  Publish(message);
}

void ProgressEvents::SendFailed(uint64_t id, const util::Error& err) {
  CompressProgressResponse message;
  message.set_id(id);
  message.set_status(CompressProgressResponse::FAILED);
  message.set_error(util::MakeUtf8Valid(err.Text()));
  Publish(message);
}

}  // namespace core::rpc
