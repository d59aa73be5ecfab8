#include "rpc/grpc_web_call.h"

#include <utility>

namespace core::rpc {

GrpcWebCall::GrpcWebCall(Transport* transport, WireMode mode, std::string contentType,
                         Headers responseHeaders)
    : transport_(transport),
      mode_(mode),
      contentType_(std::move(contentType)),
      baseHeaders_(std::move(responseHeaders)) {}

Headers GrpcWebCall::BuildHeaders(const Status* trailersOnly) const {
  Headers headers = baseHeaders_;
  headers.push_back({"Content-Type", contentType_});
  headers.push_back({"Vary", "Origin"});
  if (trailersOnly != nullptr) {
    headers.push_back({"grpc-status", std::to_string(static_cast<int>(trailersOnly->code))});
    if (!trailersOnly->message.empty()) {
      headers.push_back({"grpc-message", PercentEncode(trailersOnly->message)});
    }
  }
  std::string names;
  for (const Header& h : headers) {
    if (!names.empty()) names += ", ";
    names += h.name;
  }
  headers.push_back({"Access-Control-Expose-Headers", std::move(names)});
  return headers;
}

bool GrpcWebCall::WriteBody(const std::string& frame) {
  if (broken_) return false;
  if (!headersSent_) {
    headersSent_ = true;
    if (!transport_->SendHeaders(BuildHeaders(nullptr), false)) {
      broken_ = true;
      return false;
    }
  }
  // In text mode every frame is its own padded base64 piece, so it can be flushed alone.
  bool sent = transport_->SendChunk(mode_ == WireMode::kText ? EncodeBase64(frame) : frame);
  if (!sent) broken_ = true;
  return sent;
}

util::Error GrpcWebCall::SendMessage(const google::protobuf::MessageLite& message) {
  std::string payload;
  if (!message.SerializeToString(&payload)) {
    return util::Error::New("cannot encode message " + message.GetTypeName());
  }
  std::string frame = MessageFrame(payload);
  util::MutexLock lock(&mu_);
  if (finished_) return util::Error::New("call has ended");
  if (!WriteBody(frame)) return util::Error::New("client has gone away");
  return {};
}

void GrpcWebCall::Finish(const Status& status) {
  util::MutexLock lock(&mu_);
  if (finished_) return;
  finished_ = true;
  if (!headersSent_) {
    headersSent_ = true;
    transport_->SendHeaders(BuildHeaders(&status), true);
    return;
  }
  if (WriteBody(TrailerFrame(status))) transport_->Finish();
}

}  // namespace core::rpc
