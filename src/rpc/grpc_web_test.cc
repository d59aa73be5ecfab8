/*
 * Pins the byte-level rules of gRPC-Web that client and server must share: which content types
 * choose binary or text mode, how message and trailer frames are laid out, and how a request body
 * is reduced to its one message or to an error status. The last test checks the generated protobuf
 * classes themselves, as the payloads inside the frames depend on them. Expected bytes are mostly
 * written out by hand, so that an encoder and a decoder with the same mistake cannot agree.
 */
#include "rpc/grpc_web.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rpc.pb.h"
#include "util/base64.h"

namespace core::rpc {
namespace {

using namespace std::string_literals;

TEST(GrpcWebContentTypeTest, RecognisesBothModesWithAndWithoutProto) {
  struct Case {
    std::string type;
    std::optional<WireMode> mode;
  };
  // Parameters after the semicolon are ignored, but the type itself must match whole: "textual"
  // begins like the text type and is still refused.
  const Case cases[] = {
      {"application/grpc-web", WireMode::kBinary},
      {"application/grpc-web+proto", WireMode::kBinary},
      {"application/grpc-web-text", WireMode::kText},
      {"application/grpc-web-text+proto", WireMode::kText},
      {"application/grpc-web+proto; charset=utf-8", WireMode::kBinary},
      {"application/grpc-web+json", std::nullopt},
      {"application/grpc-web-textual", std::nullopt},
      {"application/grpc", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseContentType(c.type), c.mode) << c.type;
}

TEST(GrpcWebFrameTest, FramesCarryFlagAndBigEndianLength) {
  EXPECT_EQ(MessageFrame(""), "\0\0\0\0\0"s);
  EXPECT_EQ(MessageFrame("\x08\x07"), "\0\0\0\0\x02\x08\x07"s);
  // 0x010203 is 66051 bytes; its three different length bytes would show a wrong byte order.
  EXPECT_EQ(MessageFrame(std::string(0x010203, 'x')).substr(0, 5), "\0\0\x01\x02\x03"s);

  std::string ok = TrailerFrame({});
  // The top bit of the flag marks a trailer. "grpc-status: 0" with its line end is 16 bytes, hence
  // the length 0x10; a good status has no grpc-message line.
  EXPECT_EQ(ok, "\x80\0\0\0\x10grpc-status: 0\r\n"s);
  std::string failed = TrailerFrame({StatusCode::kUnknown, "bad: 100%\n"});
  const std::string lines = "grpc-status: 2\r\ngrpc-message: bad: 100%25%0A\r\n";
  // The two lines take 16 + 30 = 46 bytes, so the length fits in the last of its four bytes.
  EXPECT_EQ(failed, "\x80\0\0\0"s + static_cast<char>(lines.size()) + lines);
}

TEST(GrpcWebDecodeTest, ExtractsTheOneMessageOrGivesTheStatus) {
  const std::string frame = MessageFrame("\x08\x07");
  struct Case {
    const char* name;
    WireMode mode;
    std::string body;
    StatusCode code;
    std::string message;
  };
  // The frame is 00 00 00 00 02 08 07, which is "AAAAAAIIBw==" in base64, and line breaks inside
  // that text are skipped. Cut to 4 bytes it ends in the header, cut to 6 in the payload. The
  // over-limit bodies are headers without payload, so the size must be judged before the payload
  // is missed: the code is kResourceExhausted and not kInternal. With a length of ff ff ff ff,
  // adding the header size in 32 bits would wrap.
  const Case cases[] = {
      {"binary", WireMode::kBinary, frame, StatusCode::kOk, "\x08\x07"},
      {"empty message", WireMode::kBinary, MessageFrame(""), StatusCode::kOk, ""},
      {"text", WireMode::kText, util::EncodeBase64(frame, util::Base64Alphabet::kStandard),
       StatusCode::kOk, "\x08\x07"},
      {"text with breaks", WireMode::kText, "AAAAAAII\r\nBw==\r\n", StatusCode::kOk, "\x08\x07"},
      {"no body", WireMode::kBinary, "", StatusCode::kInternal, ""},
      {"header cut short", WireMode::kBinary, frame.substr(0, 4), StatusCode::kInternal, ""},
      {"payload cut short", WireMode::kBinary, frame.substr(0, 6), StatusCode::kInternal, ""},
      {"trailing bytes", WireMode::kBinary, frame + "\x01", StatusCode::kInternal, ""},
      {"two messages", WireMode::kBinary, frame + frame, StatusCode::kInternal, ""},
      {"compressed flag", WireMode::kBinary, "\x01" + frame.substr(1), StatusCode::kInternal, ""},
      {"trailer flag", WireMode::kBinary, "\x80" + frame.substr(1), StatusCode::kInternal, ""},
      {"broken base64", WireMode::kText, "AAAA*AII", StatusCode::kInternal, ""},
      {"binary sent as text", WireMode::kText, frame, StatusCode::kInternal, ""},
      {"over the limit", WireMode::kBinary, "\0\0\x40\0\x01"s, StatusCode::kResourceExhausted, ""},
      {"over the limit, text", WireMode::kText,
       util::EncodeBase64("\0\0\x40\0\x01"s, util::Base64Alphabet::kStandard),
       StatusCode::kResourceExhausted, ""},
      {"largest length field", WireMode::kBinary, "\0\xff\xff\xff\xff"s,
       StatusCode::kResourceExhausted, ""},
  };
  for (const Case& c : cases) {
    // A marker that shows whether a failed decode has written to its output.
    std::string message = "untouched";
    Status status = DecodeRequestBody(c.mode, c.body, &message);
    EXPECT_EQ(status.code, c.code) << c.name << ": " << status.message;
    if (c.code == StatusCode::kOk) {
      EXPECT_EQ(message, c.message) << c.name;
    } else {
      EXPECT_EQ(message, "untouched") << c.name;
      EXPECT_FALSE(status.message.empty()) << c.name;
    }
  }
}

TEST(GrpcWebDecodeTest, AcceptsAMessageOfExactlyTheLimit) {
  // The limit counts the payload only; the body here is five bytes longer because of the frame
  // header.
  std::string payload(kMaxReceiveMessageSize, 'z');
  std::string message;
  EXPECT_TRUE(DecodeRequestBody(WireMode::kBinary, MessageFrame(payload), &message).ok());
  EXPECT_EQ(message.size(), kMaxReceiveMessageSize);
}

// The encoding rules the client relies on, checked on the generated schema.
TEST(WireSchemaTest, DefaultsAreNotWrittenAndIdsDecodePackedOrNot) {
  CompressProgressResponse start;
  start.set_id(7);
  start.set_status(CompressProgressResponse::START);
  // 08 is field 1 as a varint and 07 its value. START is the default of its field, so it leaves no
  // bytes and the client has to assume it.
  EXPECT_EQ(start.SerializeAsString(), "\x08\x07");

  EXPECT_EQ(Tick().SerializeAsString(), "");

  CompressRequest packed;
  // Packed: 0a 04 announces four bytes, 01, 02 and 96 01, the last being 22 + 1 * 128 = 150.
  ASSERT_TRUE(packed.ParseFromString("\x0a\x04\x01\x02\x96\x01"));
  CompressRequest unpacked;
  // Unpacked: the tag 08 is repeated before each id.
  ASSERT_TRUE(unpacked.ParseFromString("\x08\x01\x08\x02\x08\x03"));
  EXPECT_EQ(std::vector<uint64_t>(packed.ids().begin(), packed.ids().end()),
            (std::vector<uint64_t>{1, 2, 150}));
  EXPECT_EQ(std::vector<uint64_t>(unpacked.ids().begin(), unpacked.ids().end()),
            (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_FALSE(unpacked.has_options());

  IncludeRequest invalidUtf8;
  // The parser itself rejects the string, which is why text must be valid UTF-8 before it is put
  // into a message.
  EXPECT_FALSE(invalidUtf8.ParseFromString("\x0a\x02\xe9t"));
}

}  // namespace
}  // namespace core::rpc
