#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

TEST(DecodeUtf8SequenceTest, ReportsLengthAndCodePointAtTheLimitsOfEachForm) {
  struct Case {
    std::string in;
    size_t length;
    char32_t codePoint;
  };
  const Case cases[] = {
      {"", 0, 0},
      {std::string(1, '\0'), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},  // least two-byte
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},   // least three-byte
      {"\xED\x9F\xBF", 3, 0xD7FF},  // just below the surrogates
      {"\xEE\x80\x80", 3, 0xE000},  // just above them
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC3\xA9rest", 2, 0xE9},       // only the first sequence
      {"\xC1\xBF", 0, 0},              // overlong
      {"\xC3", 0, 0},                  // cut short
      {"\xC3x", 0, 0},                 // broken
      {"\xF8\x88\x80\x80\x80", 0, 0},  // five-byte forms do not exist
  };
  for (const Case& c : cases) {
    const Utf8Sequence got = DecodeUtf8Sequence(c.in);
    EXPECT_EQ(got.length, c.length) << ::testing::PrintToString(c.in);
    if (c.length != 0) {
      EXPECT_EQ(got.codePoint, c.codePoint) << ::testing::PrintToString(c.in);
    }
  }
}

TEST(ForEachUtf8SequenceTest, ReportsEveryByteOnceInOrder) {
  const std::string text = "a\xC3\xA9\xE4\xB8x\xF0\x9F\x98\x80";
  std::vector<std::pair<std::string, bool>> pieces;
  std::string joined;
  ForEachUtf8Sequence(text, [&](std::string_view bytes, Utf8Sequence sequence) {
    pieces.emplace_back(bytes, sequence.valid());
    joined.append(bytes);
  });
  const std::vector<std::pair<std::string, bool>> want = {
      {"a", true},     {"\xC3\xA9", true}, {"\xE4", false},
      {"\xB8", false}, {"x", true},        {"\xF0\x9F\x98\x80", true}};
  EXPECT_EQ(pieces, want);
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace core::util
