/*
 * Drives the front handler without a socket: the fixture builds a real router and RPC server, Send
 * passes one request through the chosen entry point, and a recording responder shows which side
 * answered. The tests then look at two flags, plain and grpcWeb, to tell the sides apart, and at
 * the status, headers and body for the details. Refusals are also counted in the captured log.
 */
#include "host/front_handler.h"

#include <gtest/gtest.h>

#include "host/routes.h"
#include "rpc.pb.h"
#include "rpc/grpc_web.h"
#include "task/task_manager.h"
#include "testing/output_capture.h"

namespace core::host {
namespace {

// Records a whole response or the gRPC-Web headers, whichever the front chose.
class RecordingResponder : public Responder {
 public:
  // Sets plain, the mark of an answer that did not come through the gRPC-Web calls. The body is
  // replaced here, while SendChunk appends to it.
  void Respond(const HttpResponse& response) override {
    plain = true;
    status = response.status;
    headers = response.headers;
    body = response.body;
  }
  // Leaves status at 0, since these calls carry no HTTP status; tests read "grpc-status" from the
  // headers instead.
  bool SendHeaders(const rpc::Headers& h, bool) override {
    grpcWeb = true;
    headers = h;
    return true;
  }
  bool SendChunk(std::string_view bytes) override {
    body += bytes;
    return true;
  }
  bool Finish() override { return true; }
  // Goes through SendHeaders and SendChunk, so an answer sent in one call is recorded like a
  // streamed one.
  bool SendResponse(const rpc::Headers& h, std::span<const std::string> chunks) override {
    SendHeaders(h, false);
    for (const std::string& chunk : chunks) SendChunk(chunk);
    return true;
  }
  rpc::CallContext& Context() override { return context; }

  // Gives "<absent>" for a missing header, so a test can tell it from one that is present but
  // empty.
  std::string Header(std::string_view name) const {
    const std::string* v = rpc::FindHeader(headers, name);
    return v == nullptr ? "<absent>" : *v;
  }

  // Reports at once that the call has not ended, whatever the deadline, and fails the test if a
  // handler cancels it.
  class NeverDone : public rpc::CallContext {
    bool WaitDone(std::chrono::steady_clock::time_point) override { return false; }
    void Cancel() override { ADD_FAILURE() << "no call here is cut off"; }
  } context;
  bool plain = false;
  bool grpcWeb = false;
  int status = 0;
  rpc::Headers headers;
  std::string body;
};

class FrontHandlerTest : public ::testing::Test {
 protected:
  FrontHandlerTest() : router_(MakeRouter(manager_, false)), front_(&rpc_, router_.get()) {}

  // Sets target and path to the same text and leaves the query alone, so paths given here should
  // carry no "?".
  RecordingResponder Send(std::string method, std::string path, rpc::Headers headers,
                          std::string body = "", bool oversized = false) {
    HttpRequest request;
    request.method = std::move(method);
    request.target = request.path = std::move(path);
    request.headers = std::move(headers);
    request.body = std::move(body);
    RecordingResponder responder;
    if (oversized) {
      front_.HandleOversized(request, responder);
    } else {
      front_.Handle(request, responder);
    }
    return responder;
  }

  // Members are built in this order, and it matters: router_ is made from manager_, and front_
  // takes the pointer that router_ holds. Destruction runs backwards, so front_ goes before what
  // it points to.
  testing::OutputCapture capture_;
  task::taskManager manager_{{}};
  rpc::GrpcWebServer rpc_{{}};
  std::unique_ptr<Router> router_;
  FrontHandler front_;
};

// Status 12 is gRPC's "unimplemented": it proves that the call reached the RPC layer, although no
// such method is served there. The other cases fall through to the router, whose 404 carries no
// cross-origin header.
TEST_F(FrontHandlerTest, OnlyPostsOfGrpcWebTypesReachTheRpcLayer) {
  const std::string frame = rpc::MessageFrame("");
  struct Case {
    std::string method;
    std::string contentType;
    bool toRpc;
  };
  const Case cases[] = {
      {"POST", "application/grpc-web", true},
      {"POST", "application/grpc-web+proto", true},
      {"POST", "application/grpc-web-text", true},
      {"POST", "application/grpc-web-text+proto", true},
      {"POST", "application/grpc", false},
      {"POST", "application/json", false},
      {"GET", "application/grpc-web", false},
      {"OPTIONS", "application/grpc-web", false},
  };
  for (const Case& c : cases) {
    RecordingResponder r =
        Send(c.method, "/Service/Compress", {{"content-type", c.contentType}}, frame);
    // Names the failing case in the messages of the checks below.
    SCOPED_TRACE(c.method + " " + c.contentType);
    EXPECT_EQ(r.grpcWeb, c.toRpc);
    EXPECT_EQ(r.plain, !c.toRpc);
    if (c.toRpc) {
      EXPECT_EQ(r.Header("grpc-status"), "12");
      EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
      EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "*");
    } else {
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body, "404 page not found");
      EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "<absent>");
    }
  }
}

TEST_F(FrontHandlerTest, ForeignHostIsRefusedBeforeAnyHandler) {
  struct Case {
    rpc::Headers headers;
    int status;
  };
  // The third case holds two Host headers, the good one first, and must still be refused. The last
  // has none and is let through.
  const Case cases[] = {
      {{{"Host", "evil.com"}}, 403},
      {{{"host", "EVIL.com:8080"}, {"Content-Type", "application/grpc-web"}}, 403},
      {{{"Host", "localhost:8080"}, {"Host", "evil.com"}}, 403},
      {{{"Host", "localhost:8080"}}, 200},
      {{{"Host", "[::1]:1"}}, 200},
      {{}, 200},
  };
  for (const Case& c : cases) {
    RecordingResponder r = Send("GET", "/info", c.headers);
    EXPECT_TRUE(r.plain);
    // back() needs a non-empty list, hence the test for the case without headers.
    EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "no Host" : c.headers.back().value);
  }
  // A gRPC-Web call from a foreign host must get the plain 403, not an RPC answer.
  RecordingResponder rpc =
      Send("POST", "/Service/SubscribeTick",
           {{"Host", "evil.com"}, {"Content-Type", "application/grpc-web"}}, rpc::MessageFrame(""));
  EXPECT_TRUE(rpc.plain);
  EXPECT_FALSE(rpc.grpcWeb);
  EXPECT_EQ(rpc.status, 403);
  // Four requests are refused, but "EVIL.com:8080" is logged as it was sent and does not match.
  // That leaves the first and third cases and the RPC call: 3 lines.
  EXPECT_EQ(capture_.LinesContaining("host not allowed: evil.com").size(), 3u);
}

// The body stays empty, as HandleOversized is given the head only. Status 8 is gRPC's "resource
// exhausted".
TEST_F(FrontHandlerTest, OversizedBodyGetsStatusEightForCallsAnd413Otherwise) {
  RecordingResponder call =
      Send("POST", "/Service/Include", {{"Content-Type", "application/grpc-web-text"}}, "", true);
  EXPECT_TRUE(call.grpcWeb);
  EXPECT_EQ(call.Header("grpc-status"), "8");
  EXPECT_EQ(call.Header("Access-Control-Allow-Origin"), "*");
  RecordingResponder other = Send("POST", "/info", {{"Content-Type", "text/plain"}}, "", true);
  EXPECT_EQ(other.status, 413);
}

}  // namespace
}  // namespace core::host
