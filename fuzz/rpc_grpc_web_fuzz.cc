// Fuzzes the decoding of gRPC-Web request bodies in both modes, with the protobuf parse of
// every request type, through the same server path a real call takes. The first byte picks
// the mode and the method; the rest is the body.
#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rpc.pb.h"
#include "rpc/fake_transport.h"
#include "rpc/grpc_web.h"
#include "rpc/grpc_web_server.h"
#include "rpc/progress_events.h"
#include "rpc/rpc_service.h"
#include "task/task_manager.h"
#include "util/base64.h"
#include "util/percent_encoding.h"

namespace {

using namespace core::rpc;
using core::util::DecodeBase64;
using core::util::EncodeBase64;
using core::util::PercentEncode;
using core::util::PercentSet;
constexpr core::util::Base64Alphabet kStandard = core::util::Base64Alphabet::kStandard;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Parses a request and checks that what parsed encodes and parses again.
template <typename Req, typename Resp>
MethodHandler Unary() {
  return UnaryHandler<Req, Resp>([](CallContext&, const Req& request) {
    Req again;
    Check(again.ParseFromString(request.SerializeAsString()));
    return core::util::Result<Resp>{};
  });
}

const GrpcWebServer& Server() {
  // The task calls need a manager of their own. Its images are never compressed, since no
  // request here can import one, so it needs neither a tool folder nor a cache folder.
  static ProgressEvents* events = new ProgressEvents();
  static auto* paths = new std::shared_ptr<core::engine::PathRegistry>(
      std::make_shared<core::engine::PathRegistry>());
  static core::task::taskManager* manager =
      new core::task::taskManager({.folders = {}, .paths = *paths, .listener = events});
  static RpcService* service = new RpcService(*manager, *events, *paths);
  static GrpcWebServer* server = [] {
    std::vector<Method> methods = service->Methods();
    methods.push_back({"/Fuzz/Compress", Unary<CompressRequest, SuccessResponse>()});
    methods.push_back({"/Fuzz/Ids", Unary<IdsRequest, SuccessResponse>()});
    methods.push_back({"/Fuzz/CompressSync", Unary<CompressSyncRequest, CompressSyncResponse>()});
    methods.push_back({"/Fuzz/Include", StreamHandler<IncludeRequest, IncludeProgressResponse>(
                                            [](const IncludeRequest& request,
                                               ServerStream<IncludeProgressResponse>& stream) {
                                              IncludeProgressResponse m;
                                              for (const auto& p : request.paths()) {
                                                m.set_sample_name(p);
                                                // Dropped: the client has gone.
                                                stream.Send(m).IgnoreError();
                                              }
                                              return core::util::Error();
                                            })});
    return new GrpcWebServer(std::move(methods));
  }();
  return *server;
}

constexpr const char* kPaths[] = {
    "/Fuzz/Compress",
    "/Fuzz/Ids",
    "/Fuzz/CompressSync",
    "/Fuzz/Include",
    "/Service/CompressProgress",
    "/Service/SubscribeTick",
    "/Service/Compress",
    "/Service/Nope",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);  // refused UTF-8 would flood the output
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const WireMode mode = (data[0] & 1) != 0 ? WireMode::kText : WireMode::kBinary;
  const char* path = kPaths[(data[0] >> 1) % std::size(kPaths)];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string message;
  Status status = DecodeRequestBody(mode, body, &message);
  if (status.ok()) {
    // A body that decodes is exactly one frame around the message.
    std::string frame = MessageFrame(message);
    // The text mode's line breaks are the layer's to drop, not the decoder's.
    std::string text(body);
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    Check(mode == WireMode::kBinary ? body == frame : DecodeBase64(text, kStandard) == frame);
  } else {
    Check(status.code == StatusCode::kInternal || status.code == StatusCode::kResourceExhausted);
    Check(!status.message.empty());
  }
  Check(DecodeBase64(EncodeBase64(body, kStandard), kStandard) == std::string(body));
  for (char c : PercentEncode(body, PercentSet::kGrpcMessage)) Check(c >= 0x20 && c <= 0x7E);

  core::rpc::fakes::FakeTransport transport;
  transport.context().End();  // the client is gone: streams return at once
  Server().Serve(path,
                 mode == WireMode::kText ? "application/grpc-web-text" : "application/grpc-web",
                 body, {}, transport);
  auto record = transport.Get();
  Check(record.headersSent);
  Check(record.callsAfterEnd == 0);
  return 0;
}
