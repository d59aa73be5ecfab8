/*
 * Calls the image handler directly, with no router or server between, on a manager that holds a
 * file with a .png name but no picture inside. That one file serves several ends: its bytes come
 * back as the original, its thumbnail fails and leads to the placeholder, and it has no compressed
 * output. The tests then look at the status, body, headers, error list and captured log lines. Id
 * parsing is tested apart, without the fixture.
 */
#include "host/image_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "host/assets.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace core::host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 18446744073709551615 is 2^64 - 1, the largest id that fits; one more has to give nullopt rather
// than wrap round to 0.
TEST(ImageIdTest, UnsignedDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  } cases[] = {
      {"7", 7},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"99999999999999999999999", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"+7", std::nullopt},
      {"-7", std::nullopt},
      {"7a", std::nullopt},
      {" 7", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseImageId(c.text), c.want) << c.text;
}

class ImageRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.Path("a.png"), std::ios::binary) << "not really a png";
    image_ = manager_.Include(nullptr, {dir_.Path("a.png")}).at(0);
  }

  // Runs the handler on GET /image/<id>/<type>.
  RouteContext Get(const std::string& id, const std::string& type) {
    request_ = {"GET", "/image/" + id + "/" + type, "/image/" + id + "/" + type, "", {}, "", ""};
    RouteContext context{request_, {{"id", id}, {"type", type}}, {}, {}};
    // No ScoreKeeper is passed, so `scores` is null and "difference" would be answered as an
    // unknown image type.
    Image(manager_, context);
    return context;
  }

  // Declared before manager_, whose initializer calls dir_.Path; members are destroyed in reverse
  // order, so the directory also outlives the manager.
  testing::TempDir dir_;
  task::taskManager manager_{{.folders = {.cacheDir = dir_.Path("cache")}}};
  std::shared_ptr<task::TaskImage> image_;
  HttpRequest request_;
};

TEST_F(ImageRouteTest, MissingThingsAre404WithTheReasonInTheLog) {
  const std::string id = std::to_string(image_->ID);
  // The handler writes its "image: " line after parsing the id and before looking the image up. So
  // "abc" and 2^64 leave no line, while 424242, a valid number with no image behind it, does.
  // "Original" shows that types are matched by exact case.
  struct Case {
    std::string id;
    std::string type;
    const char* reason;
    bool logged;  // whether the "image: " line is written
  } cases[] = {
      {"abc", "original", "image not found", false},
      {"18446744073709551616", "original", "image not found", false},
      {"424242", "original", "image not found", true},
      {id, "Original", "unknown image type", true},
      {id, "preview", "unknown image type", true},
      {id, "compressed", "image not compressed", true},
  };
  for (const Case& c : cases) {
    testing::OutputCapture capture;
    RouteContext context = Get(c.id, c.type);
    EXPECT_EQ(context.response.status, 404) << c.id << " " << c.type;
    EXPECT_TRUE(context.response.body.empty()) << c.id << " " << c.type;
    EXPECT_THAT(context.errors, ElementsAre(c.reason)) << c.id << " " << c.type;
    EXPECT_EQ(capture.LinesContaining("image: ").size(), c.logged ? 1u : 0u) << c.id;
  }
}

TEST_F(ImageRouteTest, OriginalByIdWithLeadingZeros) {
  testing::OutputCapture capture;
  // The log line carries the parsed number, not the text of the request, so the zeros are gone
  // from it.
  RouteContext context = Get("000" + std::to_string(image_->ID), "original");
  EXPECT_EQ(context.response.status, 200);
  EXPECT_EQ(BodyBytes(context.response), "not really a png");
  EXPECT_THAT(context.errors, IsEmpty());
  EXPECT_EQ(capture.LinesContaining("image: original " + std::to_string(image_->ID)).size(), 1u);
}

TEST_F(ImageRouteTest, ThumbnailThatCannotBeMadeIsThePlaceholder) {
  testing::OutputCapture capture;
  RouteContext context = Get(std::to_string(image_->ID), "thumbnail");
  EXPECT_EQ(context.response.status, 200);
  const std::string* type = rpc::FindHeader(context.response.headers, "Content-Type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(*type, "image/png");
  EXPECT_TRUE(context.response.body == FSByte(false, "/no-thumbnail.png").value);
  // The handler logs the path, a space and then the error's text, which is why the search ends in
  // a space.
  std::vector<std::string> warnings = capture.LinesContaining("thumbnail " + image_->Path + " ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("WARN"), std::string::npos) << warnings[0];
}

// The types take different ways through the handler: a served file, the placeholder and two kinds
// of 404. Image adds both headers after AnswerImage returns, so an early return inside it can't
// skip them.
TEST_F(ImageRouteTest, EveryAnswerIsPrivateUnsniffedAndWithoutCrossOriginHeaders) {
  testing::OutputCapture capture;
  const std::string id = std::to_string(image_->ID);
  for (const char* type : {"original", "thumbnail", "compressed", "other"}) {
    RouteContext context = Get(id, type);
    const rpc::Headers& headers = context.response.headers;
    ASSERT_NE(rpc::FindHeader(headers, "X-Content-Type-Options"), nullptr) << type;
    EXPECT_EQ(*rpc::FindHeader(headers, "X-Content-Type-Options"), "nosniff") << type;
    ASSERT_NE(rpc::FindHeader(headers, "Cache-Control"), nullptr) << type;
    EXPECT_EQ(*rpc::FindHeader(headers, "Cache-Control"), "private, no-cache") << type;
    for (const rpc::Header& h : headers) {
      EXPECT_NE(h.name.rfind("Access-Control-", 0), 0u) << type << " " << h.name;
    }
  }
}

// A file name is outside text: whatever it holds, its warning stays one line that cannot
// drive the terminal.
TEST_F(ImageRouteTest, AHostileNameLogsAsOneEscapedLine) {
  const std::string name = "x\n\x1b[2J\x1b]0;owned\x07\\.png";
  std::ofstream(dir_.Path(name), std::ios::binary) << "not really a png";
  std::shared_ptr<task::TaskImage> hostile = manager_.Include(nullptr, {dir_.Path(name)}).at(0);
  testing::OutputCapture capture;
  RouteContext context = Get(std::to_string(hostile->ID), "thumbnail");
  EXPECT_EQ(context.response.status, 200);
  // The name as the log has to show it: newline, escape and bell become visible text, and the
  // backslash is doubled so that it can't be taken for the start of an escape.
  const std::string escaped = "x\\n\\x1b[2J\\x1b]0;owned\\x07\\\\.png";
  std::vector<std::string> warnings = capture.LinesContaining("thumbnail " + dir_.Path(escaped));
  ASSERT_EQ(warnings.size(), 1u) << capture.Text();
  // The only escape characters left are the level's colour codes.
  EXPECT_EQ(std::count(warnings[0].begin(), warnings[0].end(), '\x1b'), 2) << warnings[0];
  EXPECT_EQ(std::count(warnings[0].begin(), warnings[0].end(), '\x07'), 0) << warnings[0];
}

}  // namespace
}  // namespace core::host
