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

TEST(JsonObjectTest, WritesFieldsInTheOrderGiven) {
  EXPECT_EQ(JsonObject().Text(), "{}");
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
