/*
 * Writes one call's response through a transport, choosing the cheapest shape that fits. A lone
 * answer is held back until Finish, which then sends headers, message and trailer in one transport
 * call; a call without messages ends with headers alone; anything else is streamed chunk by chunk.
 * SendMessage, SetAnswer and Finish take the mutex that guards this state, and nothing is written
 * after Finish.
 */
#include "rpc/grpc_web_call.h"

#include <utility>

#include "util/base64.h"
#include "util/percent_encoding.h"

namespace core::rpc {

namespace {

// Callers run this before taking the lock, so encoding does not hold up other senders and a
// failure leaves the call's state untouched.
util::Result<std::string> Frame(const google::protobuf::MessageLite& message) {
  std::string payload;
  if (!message.SerializeToString(&payload)) {
    return {{}, util::Error::New("cannot encode message " + message.GetTypeName())};
  }
  return {MessageFrame(payload), {}};
}

}  // namespace

GrpcWebCall::GrpcWebCall(Transport* transport, WireMode mode, std::string contentType,
                         Headers responseHeaders)
    : transport_(transport),
      mode_(mode),
      contentType_(std::move(contentType)),
      baseHeaders_(std::move(responseHeaders)) {}

// A null `trailersOnly` means the status follows later in a trailer frame.
Headers GrpcWebCall::BuildHeaders(const Status* trailersOnly) const {
  Headers headers = baseHeaders_;
  headers.push_back({"Content-Type", contentType_});
  headers.push_back({"Vary", "Origin"});
  if (trailersOnly != nullptr) {
    headers.push_back({"grpc-status", std::to_string(static_cast<int>(trailersOnly->code))});
    if (!trailersOnly->message.empty()) {
      headers.push_back({"grpc-message", util::PercentEncode(trailersOnly->message,
                                                             util::PercentSet::kGrpcMessage)});
    }
  }
  // Collected last, so that the list names each header added above, grpc-status and grpc-message
  // included.
  std::string names;
  for (const Header& h : headers) {
    if (!names.empty()) names += ", ";
    names += h.name;
  }
  headers.push_back({"Access-Control-Expose-Headers", std::move(names)});
  return headers;
}

// Callers hold the mutex. `finished_` is not tested here because Finish sets it before sending its
// trailer this way. After one failed write `broken_` makes later ones fail without touching the
// transport.
bool GrpcWebCall::WriteBody(const std::string& frame) {
  if (broken_) return false;
  if (!headersSent_) {
    headersSent_ = true;
    if (!transport_->SendHeaders(BuildHeaders(nullptr), false)) {
      broken_ = true;
      return false;
    }
  }
  // Not the call's only message after all: what is held goes first.
  if (std::optional<std::string> held = std::exchange(answer_, std::nullopt);
      held && !transport_->SendChunk(Wire(*held))) {
    broken_ = true;
    return false;
  }
  bool sent = transport_->SendChunk(Wire(frame));
  if (!sent) broken_ = true;
  return sent;
}

// Each frame is encoded on its own, so base64 padding may appear in the middle of a text body.
std::string GrpcWebCall::Wire(const std::string& frame) const {
  return mode_ == WireMode::kText ? util::EncodeBase64(frame, util::Base64Alphabet::kStandard)
                                  : frame;
}

util::Error GrpcWebCall::SendMessage(const google::protobuf::MessageLite& message) {
  util::Result<std::string> frame = Frame(message);
  if (frame.err) return frame.err;
  util::MutexLock lock(&mu_);
  if (finished_) return util::Error::New("call has ended");
  if (!WriteBody(frame.value)) return util::Error::New("client has gone away");
  return {};
}

util::Error GrpcWebCall::SetAnswer(const google::protobuf::MessageLite& message) {
  util::Result<std::string> frame = Frame(message);
  if (frame.err) return frame.err;
  util::MutexLock lock(&mu_);
  if (finished_) return util::Error::New("call has ended");
  // Only a first answer with nothing sent yet can wait; a second one makes WriteBody send the held
  // one, then the new one.
  if (!headersSent_ && !answer_) {
    answer_ = std::move(frame.value);
    return {};
  }
  if (!WriteBody(frame.value)) return util::Error::New("client has gone away");
  return {};
}

void GrpcWebCall::Finish(const Status& status) {
  util::MutexLock lock(&mu_);
  if (finished_) return;
  // Set before any write, so a repeated Finish does nothing even if the transport failed.
  finished_ = true;
  if (answer_) {
    headersSent_ = true;
    const std::string chunks[] = {Wire(*answer_), Wire(TrailerFrame(status))};
    transport_->SendResponse(BuildHeaders(nullptr), chunks);
    return;
  }
  if (!headersSent_) {
    headersSent_ = true;
    transport_->SendHeaders(BuildHeaders(&status), true);
    return;
  }
  // If the trailer cannot be written, the transport's Finish is not called.
  if (WriteBody(TrailerFrame(status))) transport_->Finish();
}

}  // namespace core::rpc
