/*
 * Compares JsonString and JsonObject output with exact literals. The string tables cover short
 * escapes, control characters, repaired UTF-8 and the characters escaped for display; the object
 * test covers commas, value types and nesting.
 */
#include "util/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace core::util {
namespace {

using namespace std::string_literals;

TEST(JsonStringTest, EscapesByTheShortFormsWhereThereIsOneAndRepairsUtf8) {
  struct Case {
    std::string in, want;
  };
  // The s suffix keeps the embedded null, where a plain literal would end. In the last case each
  // of the three invalid bytes becomes its own question mark.
  const Case cases[] = {
      {"", R"("")"},
      {"plain /path.jpg", R"("plain /path.jpg")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\b\f\x01\x1f"s, R"("\u0008\u000c\u0001\u001f")"},
      {"nul\0"s, R"("nul\u0000")"},
      {"del\x7f", "\"del\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff\xe4\xb8", R"("bad???")"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(JsonStringTest, WritesBidiControlsAndSeparatorsAsEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The bytes E2 80 AE decode to 0x2000 | 0 | 0x2E, which is U+202E; with 81 as the second byte,
  // 0x40 is added.
  const Case cases[] = {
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

TEST(JsonObjectTest, WritesFieldsInTheOrderGiven) {
  EXPECT_EQ(JsonObject().Text(), "{}");
  // The int64_t type picks the overload: a plain int would convert equally well to int64_t and
  // bool, and the call would be ambiguous.
  EXPECT_EQ(JsonObject()
                .Add("path", "/a\"b")
                .Add("size", int64_t{-12})
                .Add("ok", true)
                .AddRaw("inner", JsonObject().Add("n", false).Text())
                .Text(),
            R"({"path":"/a\"b","size":-12,"ok":true,"inner":{"n":false}})");
}

}  // namespace
}  // namespace core::util
