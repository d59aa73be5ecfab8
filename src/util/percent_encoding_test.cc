/*
 * Runs each input through both byte sets, decodes the URL form back to the input, and then tests
 * the decoder on its own with mixed-case digits, "+" and broken escapes.
 */
#include "util/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace core::util {
namespace {

using namespace std::string_literals;

TEST(PercentEncodeTest, KeepsEachSetsBytesAndEscapesTheRest) {
  struct Case {
    std::string in, grpcMessage, urlPath;
  };
  const Case cases[] = {
      {"", "", ""},
      {"COMPRESS_LARGER", "COMPRESS_LARGER", "COMPRESS_LARGER"},
      {"a b~c", "a b~c", "a%20b~c"},
      {"50% done", "50%25 done", "50%25%20done"},
      {"line\r\nnext\t", "line%0D%0Anext%09", "line%0D%0Anext%09"},
      {"caf\xc3\xa9\x7f", "caf%C3%A9%7F", "caf%C3%A9%7F"},
      {"/a b/\xff\x01%+~._-"s, "/a b/%FF%01%25+~._-", "/a%20b/%FF%01%25%2B~._-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentEncode(c.in, PercentSet::kGrpcMessage), c.grpcMessage) << c.in;
    EXPECT_EQ(PercentEncode(c.in, PercentSet::kUrlPath), c.urlPath) << c.in;
    // Only the URL form is decoded back; the gRPC form keeps "+", which would return as a space.
    EXPECT_EQ(PercentDecode(PercentEncode(c.in, PercentSet::kUrlPath)), c.in) << c.in;
  }
}

TEST(PercentDecodeTest, ReadsEscapesAndPlusAndRefusesBrokenEscapes) {
  EXPECT_EQ(PercentDecode("%2Fx%20y+z%ff"), "/x y z\xff");
  // Three of these end before the second digit; "%G0" is long enough but G is no hex digit.
  for (const char* broken : {"%", "%4", "%G0", "a%4"}) {
    EXPECT_EQ(PercentDecode(broken), std::nullopt) << broken;
  }
}

}  // namespace
}  // namespace core::util
