#include "util/log_escape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "util/log.h"

namespace core::util {
namespace {

TEST(EscapeLogTextTest, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain name.jpg", "plain name.jpg"},
      {"/home/u/\xE6\x89\x93\xE5\xBC\x80.png", "/home/u/\xE6\x89\x93\xE5\xBC\x80.png"},  // CJK
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes, outside the BMP
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},  // NBSP, e acute: not controls
      {"a\nb", "a\\nb"},
      {"a\tb", "a\\tb"},
      {"a\rb", "a\\x0db"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"c1 \xC2\x85 \xC2\x9B", "c1 \\xc2\\x85 \\xc2\\x9b"},  // NEL, CSI
      // Bidirectional controls and separators, each byte of their UTF-8 form; their
      // neighbours (U+2027, U+202F, U+2065, U+206A) pass.
      {"a\xE2\x80\xAE.jpg", "a\\xe2\\x80\\xae.jpg"},  // U+202E RIGHT-TO-LEFT OVERRIDE
      {"\xE2\x80\xAA\xE2\x80\xAD", "\\xe2\\x80\\xaa\\xe2\\x80\\xad"},  // U+202A, U+202D
      {"\xE2\x81\xA6\xE2\x81\xA9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},  // U+2066, U+2069
      {"\xE2\x80\xA8\xE2\x80\xA9", "\\xe2\\x80\\xa8\\xe2\\x80\\xa9"},  // U+2028, U+2029
      {"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"\xFF\xFE", "\\xff\\xfe"},
      {"latin1 caf\xE9", "latin1 caf\\xe9"},
      {"cut \xE6\x89", "cut \\xe6\\x89"},            // a sequence cut short
      {"\xC0\xAF", "\\xc0\\xaf"},                    // overlong "/"
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeLogText(c.in), c.out) << c.in;
}

TEST(LogEscapeTest, ArgumentsAreEscapedAndTheFormatIsNot) {
  std::string captured;
  SetOutputSinkForTesting([&](std::string_view s) { captured.append(s); });
  const std::string hostile = "evil\n\x1b[2J\\.jpg";
  LogWarn("thumbnail {} {}", hostile, std::string_view("x\ty"));
  Print("cp {} {:>4}|{}", hostile.c_str(), 'a', 7);
  SetOutputSinkForTesting(nullptr);
  // One line each: the only line breaks are the ones that end them.
  EXPECT_EQ(std::count(captured.begin(), captured.end(), '\n'), 2) << captured;
  EXPECT_NE(captured.find("thumbnail evil\\n\\x1b[2J\\\\.jpg x\\ty"), std::string::npos)
      << captured;
  EXPECT_NE(captured.find("cp evil\\n\\x1b[2J\\\\.jpg    a|7\n"), std::string::npos) << captured;
}

}  // namespace
}  // namespace core::util
