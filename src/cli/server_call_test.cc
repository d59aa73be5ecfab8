/*
 * Checks how an answer body is split into messages and a trailer's status, running hand-built
 * bodies through one table of good and broken cases.
 */
#include "cli/server_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core::cli {
namespace {

using namespace std::string_literals;

// Only the last of the four big-endian length bytes is filled, so a payload must stay under 256
// bytes.
std::string Frame(char flag, const std::string& payload) {
  return std::string{flag, 0, 0, 0, static_cast<char>(payload.size())} + payload;
}

TEST(SplitAnswerBodyTest, TakesMessagesAndTheTrailersStatus) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> messages;
    std::string status;
    std::string message;
    bool broken;
  };
  // The second name is in mixed case because names match in any case; %20 comes back undecoded.
  const std::string trailer = Frame('\x80', "grpc-status: 2\r\nGRPC-Message: no%20such\r\n");
  // The body cut at 7 keeps the 5 header bytes and 2 of the 3 payload bytes announced.
  const Case cases[] = {
      {"messages then trailer",
       Frame(0, "ab") + Frame(0, "") + trailer,
       {"ab", ""},
       "2",
       "no%20such",
       false},
      {"no trailer keeps the header's status", Frame(0, "x"), {"x"}, "h", "", false},
      {"empty body", "", {}, "h", "", false},
      {"frame longer than the body", Frame(0, "abc").substr(0, 7), {}, "h", "", true},
      {"header cut short", "\0\0"s, {}, "h", "", true},
      {"unknown flag", Frame(1, "x"), {}, "h", "", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> messages;
    std::string status = "h";
    std::string message;
    const std::string err = SplitAnswerBody(c.body, &messages, &status, &message);
    EXPECT_EQ(!err.empty(), c.broken) << c.name << ": " << err;
    if (c.broken) continue;
    EXPECT_EQ(messages, c.messages) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace core::cli
