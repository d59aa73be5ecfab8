#include "cli/json.h"

#include <gtest/gtest.h>

#include <string>

namespace core::cli {
namespace {

TEST(JsonStringTest, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a.jpg", R"("a.jpg")"},
      {"q\"b\\\n\r\t\x01", R"("q\"b\\\n\r\t\u0001")"},
      // Bidirectional controls and separators as escapes that keep the value.
      {"x\xE2\x80\xAE"
       "gpj.exe",
       R"("x\u202egpj.exe")"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", R"("\u202a\u202b\u202c\u202d")"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", R"("\u2066\u2067\u2068\u2069")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      // Their neighbours, and other three-byte text, pass as they are.
      {"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE6\x89\x93",
       "\"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE6\x89\x93\""},
      // A cut sequence is repaired first, never read past the end.
      {"end\xE2\x80", R"("end??")"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace core::cli
