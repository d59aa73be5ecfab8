/*
 * Runs GrpcWebServer against a fake transport and checks what the transport recorded: headers,
 * body chunks, number of writes and how the response ended. TestServer supplies one streaming and
 * one unary handler whose outcome depends on the request, so a test picks success or failure by
 * the ids or paths it sends. Body frames a payload as a client would, and the expected chunks are
 * built with the same frame functions. The tests cover a status with no message before it, a
 * status after messages, a unary answer, a lost client and a refused body.
 */
#include "rpc/grpc_web_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "rpc.pb.h"
#include "rpc/fake_transport.h"
#include "rpc/rpc_service.h"
#include "util/base64.h"

namespace core::rpc {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Stands for the headers the host chose before the call; the tests check that they come through
// beside those the call adds.
const Headers kFrontHeaders = {{"Access-Control-Allow-Origin", "*"},
                               {"Access-Control-Allow-Headers", "*"}};

// A missing header gives a marker instead of an empty string, so that a comparison can tell absent
// from empty.
std::string Value(const Headers& headers, std::string_view name) {
  const std::string* v = FindHeader(headers, name);
  return v == nullptr ? "<absent>" : *v;
}

// Every name but the expose header's own must be listed in it, and nothing else.
void ExpectExposeListsTheOthers(const Headers& headers) {
  std::vector<std::string> others;
  for (const Header& h : headers) {
    if (h.name != "Access-Control-Expose-Headers") others.push_back(h.name);
  }
  std::vector<std::string> listed;
  std::string list = Value(headers, "Access-Control-Expose-Headers");
  // Cuts the list at each ", ". For "a, bc" (size 5) the pieces start at 0 and 3; the last one
  // ends at 5, start becomes 7 and the loop stops. An empty list gives one empty name, which
  // matches no header name and so fails the comparison.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(", ", start);
    if (end == std::string::npos) end = list.size();
    listed.push_back(list.substr(start, end - start));
    start = end + 2;
  }
  // The order is free, but duplicates count: a name listed twice fails unless two such headers
  // were sent.
  EXPECT_THAT(listed, UnorderedElementsAreArray(others));
}

// In text mode the five header bytes and the payload are encoded together, as one base64 piece.
std::string Body(WireMode mode, const std::string& payload) {
  std::string frame = MessageFrame(payload);
  return mode == WireMode::kText ? util::EncodeBase64(frame, util::Base64Alphabet::kStandard)
                                 : frame;
}

// A server with handlers whose behaviour the tests choose by path.
GrpcWebServer TestServer() {
  // "Two" echoes each path as one message and fails only after the loop, when there were more than
  // two paths: two paths end well, three give three messages and then an error. "Unary" fails on a
  // request without ids, before any answer is set.
  return GrpcWebServer({
      {"/Service/Two",
       StreamHandler<IncludeRequest, IncludeProgressResponse>(
           [](const IncludeRequest& request, ServerStream<IncludeProgressResponse>& stream) {
             for (const std::string& path : request.paths()) {
               IncludeProgressResponse message;
               message.set_sample_name(path);
               // Stops at the first failed send, which is how the handler learns that the client
               // has gone.
               if (util::Error err = stream.Send(message)) return err;
             }
             // The é and the percent sign are there because both must be escaped in grpc-message.
             return request.paths_size() > 2 ? util::Error::New("too many: é 100%") : util::Error();
           })},
      {"/Service/Unary",
       UnaryHandler<IdsRequest, SuccessResponse>([](CallContext&, const IdsRequest& request) {
         util::Result<SuccessResponse> result;
         if (request.ids_size() == 0) {
           result.err = util::Error::New("no ids");
         } else {
           result.value.set_success(true);
         }
         return result;
       })},
  });
}

IncludeRequest Paths(const std::vector<std::string>& paths) {
  IncludeRequest request;
  for (auto& p : paths) request.add_paths(p);
  return request;
}

TEST(GrpcWebServerTest, StatusBeforeAnyMessageGoesInTheHeadersOfAnEmptyResponse) {
  struct Case {
    const char* name;
    std::string path;
    std::string contentType;
    std::string body;
    StatusCode code;
  };
  // A frame with an empty payload, five zero bytes. It decodes as a valid IdsRequest without ids,
  // so the "handler error" case gets as far as the handler and fails there.
  const std::string idsBody = Body(WireMode::kBinary, "");
  // In the payloads 0x0a opens field 1 as a length-delimited value. "\x0a\x02\xe9t" holds the
  // promised two bytes, but 0xe9 starts a three-byte UTF-8 sequence that "t" does not continue;
  // "\x0a\x05\x01" promises five bytes and has one. Three bytes of a frame end inside its
  // five-byte header. The length 00 40 00 01 is 4194305 and is refused from the header alone,
  // since no payload follows it.
  const Case cases[] = {
      {"unknown method", "/Service/Nope", "application/grpc-web+proto", idsBody,
       StatusCode::kUnimplemented},
      {"unknown method, text", "/Service/Nope", "application/grpc-web-text",
       util::EncodeBase64(idsBody, util::Base64Alphabet::kStandard), StatusCode::kUnimplemented},
      {"unknown service", "/Other/Unary", "application/grpc-web", idsBody,
       StatusCode::kUnimplemented},
      {"handler error", "/Service/Unary", "application/grpc-web", idsBody, StatusCode::kUnknown},
      {"invalid UTF-8 in a string", "/Service/Two", "application/grpc-web",
       Body(WireMode::kBinary, "\x0a\x02\xe9t"), StatusCode::kInternal},
      {"not a message", "/Service/Unary", "application/grpc-web",
       Body(WireMode::kBinary, "\x0a\x05\x01"), StatusCode::kInternal},
      {"broken framing", "/Service/Unary", "application/grpc-web", idsBody.substr(0, 3),
       StatusCode::kInternal},
      {"other codec", "/Service/Unary", "application/grpc-web+json", idsBody,
       StatusCode::kInternal},
      {"over the limit", "/Service/Unary", "application/grpc-web-text",
       util::EncodeBase64("\0\0\x40\0\x01"s, util::Base64Alphabet::kStandard),
       StatusCode::kResourceExhausted},
  };
  for (const Case& c : cases) {
    fakes::FakeTransport transport;
    TestServer().Serve(c.path, c.contentType, c.body, kFrontHeaders, transport);
    auto record = transport.Get();
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(record.endedWithHeaders);
    EXPECT_TRUE(record.chunks.empty());
    // Set for a response whose body was ended, as the stream test expects; here the headers alone
    // end it.
    EXPECT_FALSE(record.finished);
    EXPECT_EQ(Value(record.headers, "grpc-status"), std::to_string(static_cast<int>(c.code)));
    EXPECT_NE(Value(record.headers, "grpc-message"), "<absent>");
    EXPECT_EQ(Value(record.headers, "Content-Type"), c.contentType);
    // Not among kFrontHeaders, so this one must have been added while serving.
    EXPECT_EQ(Value(record.headers, "Vary"), "Origin");
    EXPECT_EQ(Value(record.headers, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(Value(record.headers, "Access-Control-Allow-Headers"), "*");
    ExpectExposeListsTheOthers(record.headers);
  }
}

TEST(GrpcWebServerTest, StreamSendsOneFramePerMessageThenTheTrailer) {
  for (WireMode mode : {WireMode::kBinary, WireMode::kText}) {
    const std::string type =
        mode == WireMode::kText ? "application/grpc-web-text+proto" : "application/grpc-web";
    fakes::FakeTransport transport;
    TestServer().Serve("/Service/Two", type, Body(mode, Paths({"a", "b"}).SerializeAsString()),
                       kFrontHeaders, transport);
    auto record = transport.Get();
    auto frame = [&](const std::string& f) {
      return mode == WireMode::kText ? util::EncodeBase64(f, util::Base64Alphabet::kStandard) : f;
    };
    IncludeProgressResponse a, b;
    a.set_sample_name("a");
    b.set_sample_name("b");
    // Each frame is encoded by itself in text mode, so the chunks are compared one by one and not
    // as a single base64 text.
    EXPECT_THAT(record.chunks,
                ElementsAre(frame(MessageFrame(a.SerializeAsString())),
                            frame(MessageFrame(b.SerializeAsString())), frame(TrailerFrame({}))));
    EXPECT_FALSE(record.endedWithHeaders);
    EXPECT_TRUE(record.finished);
    // For two messages that is 1 for the headers, 2 for the messages, 1 for the trailer and 1 for
    // the end.
    EXPECT_EQ(record.writes, 5) << "headers, each frame flushed alone, the end";
    EXPECT_EQ(Value(record.headers, "Content-Type"), type);
    // The headers leave with the first message, before the outcome is known, so the status can
    // only be in the trailer.
    EXPECT_EQ(Value(record.headers, "grpc-status"), "<absent>");
    ExpectExposeListsTheOthers(record.headers);
  }
}

TEST(GrpcWebServerTest, ErrorAfterMessagesGoesInTheTrailerWithItsText) {
  fakes::FakeTransport transport;
  TestServer().Serve("/Service/Two", "application/grpc-web",
                     Body(WireMode::kBinary, Paths({"a", "b", "c"}).SerializeAsString()),
                     kFrontHeaders, transport);
  auto record = transport.Get();
  // Three messages and the trailer: the handler reports its error after it has sent all three
  // paths.
  ASSERT_EQ(record.chunks.size(), 4u);
  EXPECT_EQ(record.chunks.back(), TrailerFrame({StatusCode::kUnknown, "too many: é 100%"}));
  // The é is the two UTF-8 bytes C3 A9, each escaped, and the percent sign becomes %25; the colon
  // and the spaces stay as they are.
  EXPECT_NE(record.chunks.back().find("grpc-message: too many: %C3%A9 100%25\r\n"),
            std::string::npos);
}

TEST(GrpcWebServerTest, UnaryAnswerIsOneMessageAndStatusZero) {
  IdsRequest request;
  request.add_ids(3);
  fakes::FakeTransport transport;
  TestServer().Serve("/Service/Unary", "application/grpc-web",
                     Body(WireMode::kBinary, request.SerializeAsString()), {}, transport);
  SuccessResponse answer;
  answer.set_success(true);
  auto record = transport.Get();
  // The answer and the trailer are still two chunks; only the write that carries them is shared.
  EXPECT_THAT(record.chunks,
              ElementsAre(MessageFrame(answer.SerializeAsString()), TrailerFrame({})));
  EXPECT_TRUE(record.finished);
  EXPECT_EQ(record.writes, 1) << "a unary answer leaves whole, in one write";
}

TEST(GrpcWebServerTest, ClientGoneStopsTheStreamAndNothingIsWrittenAfterTheEnd) {
  fakes::FakeTransport transport;
  // The transport takes one chunk and fails the next. Send then returns an error for "b", the
  // handler returns without trying "c", and Finish must not add a trailer, which leaves one chunk
  // and no end.
  transport.FailAfterChunks(1);
  TestServer().Serve("/Service/Two", "application/grpc-web",
                     Body(WireMode::kBinary, Paths({"a", "b", "c"}).SerializeAsString()), {},
                     transport);
  auto record = transport.Get();
  EXPECT_EQ(record.chunks.size(), 1u);
  EXPECT_FALSE(record.finished);

  fakes::FakeTransport later;
  // Uses the call directly, without a server, because a handler cannot send after its own call has
  // been finished.
  GrpcWebCall call(&later, WireMode::kBinary, "application/grpc-web", {});
  call.Finish({});
  // Tick only serves as some message to send here.
  EXPECT_TRUE(call.SendMessage(Tick()));  // an error: the call has ended
  call.Finish({});
  // Neither the late message nor the second Finish may reach the transport once the first Finish
  // has ended the response.
  EXPECT_EQ(later.Get().callsAfterEnd, 0);
}

TEST(GrpcWebServerTest, RefusedOversizedBodyGetsStatusEightInHeaders) {
  fakes::FakeTransport transport;
  // No body is passed in, as the host never read it; the content type is enough to answer in kind.
  GrpcWebServer::RefuseOversized("application/grpc-web-text", kFrontHeaders, transport);
  auto record = transport.Get();
  EXPECT_TRUE(record.endedWithHeaders);
  // Written as a number because this is what the client reads; 8 is RESOURCE_EXHAUSTED in gRPC.
  EXPECT_EQ(Value(record.headers, "grpc-status"), "8");
  EXPECT_EQ(Value(record.headers, "Content-Type"), "application/grpc-web-text");
}

}  // namespace
}  // namespace core::rpc
