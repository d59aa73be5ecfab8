#include "rpc/progress_slot.h"

namespace core::rpc {

void ProgressSlot::Fill(Stream* stream) {
  util::MutexLock lock(&mu_);
  stream_ = stream;
}

void ProgressSlot::Release(Stream* stream) {
  util::MutexLock lock(&mu_);
  if (stream_ == stream) stream_ = nullptr;
}

void ProgressSlot::Send(const CompressProgressResponse& message) {
  util::MutexLock lock(&mu_);
  if (stream_ != nullptr) stream_->Send(message);
}

}  // namespace core::rpc
