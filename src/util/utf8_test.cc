#include "util/utf8.h"

#include <gtest/gtest.h>

namespace core::util {
namespace {

TEST(MakeUtf8ValidTest, RepairsByteByByte) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xFF", "?"},
      {"\xE9t", "?t"},           // Latin-1 e acute, then t
      {"\xE4\xB8", "??"},        // cut-short three-byte sequence
      {"a\uFFFDb", "a?b"},       // a correct U+FFFD is replaced too
      {"\xC3\xA9", "\xC3\xA9"},  // e acute, valid
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"\xC0\xAF", "??"},                        // overlong "/"
      {"\xE0\x80\xAF", "???"},                   // overlong, three bytes
      {"\xED\xA0\x80", "???"},                   // encoded surrogate
      {"\xF4\x90\x80\x80", "????"},              // above U+10FFFF
      {"\x80x", "?x"},                           // stray continuation byte
      {"\xE4\xB8x", "??x"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeUtf8Valid(c.in), c.want) << "input bytes: " << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace core::util
