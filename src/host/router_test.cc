/*
 * Drives Router::Handle with hand-built requests and checks the answers, the request log and the
 * failure output. Get makes the requests and TestRouter a small router whose image handler echoes
 * its parameters, attaches an error or throws, depending on the ":type" segment. Standard output
 * goes to an OutputCapture made before the calls whose lines are counted, and standard error to
 * gtest's own capture. The last test builds the program's real router instead, to see what adding
 * routes prints.
 */
#include "host/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "host/routes.h"
#include "task/task_manager.h"
#include "testing/output_capture.h"

namespace core::host {
namespace {

using ::testing::HasSubstr;

// Splits the target at its first '?': "/info?x=1" gives path "/info" and query "x=1". Without one,
// find returns npos, so the path is the whole target and the query is left unset.
HttpRequest Get(const std::string& target, std::string method = "GET") {
  HttpRequest r;
  r.method = std::move(method);
  r.target = target;
  size_t q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  r.remoteAddress = "127.0.0.1";
  return r;
}

// A missing header reads as "<absent>", which keeps it apart from a header present with an empty
// value and lets a table state both as plain strings.
std::string Header(const HttpResponse& r, std::string_view name) {
  const std::string* v = rpc::FindHeader(r.headers, name);
  return v == nullptr ? "<absent>" : *v;
}

// Debug is off so that adding routes prints nothing; the log test makes its router under a capture
// and expects exactly one line.
Router TestRouter() {
  Router router(false);
  router.Get("/image/:id/:type", [](RouteContext& c) {
    // Throws before touching the response, so the 500 that the tests see is made by the router.
    if (c.Param("type") == "throw") throw std::runtime_error("broken handler");
    if (c.Param("type") == "missing") {
      c.errors.push_back("no such image");
      // The client gets an empty body; the error text attached above shows up in the request log
      // only.
      c.response = {404, {}, {}};
      return;
    }
    c.response.body = c.Param("id") + "/" + c.Param("type");
  });
  router.Get("/info", Info);
  return router;
}

TEST(RouterTest, AnswersRoutesRedirectsSlashesAndRefusesTheRest) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
    std::string location;
  };
  // "/image/3/" is 404 and not 301 because without its slash it still has too few segments for the
  // image route. "/image//x" has the right number, but an empty segment does not fill ":id". "POST
  // /info/" shows that the redirect is for GET alone, and "HEAD /info" that a GET route does not
  // answer HEAD.
  const Case cases[] = {
      {"GET", "/info", 200, R"({"ack":true})", "<absent>"},
      {"GET", "/info?x=1", 200, R"({"ack":true})", "<absent>"},
      {"GET", "/image/12/thumbnail", 200, "12/thumbnail", "<absent>"},
      {"GET", "/info/", 301, "", "/info"},
      {"GET", "/info/?x=1", 301, "", "/info?x=1"},
      {"GET", "/image/3/original/", 301, "", "/image/3/original"},
      {"GET", "/image/3/", 404, "404 page not found", "<absent>"},
      {"GET", "/image//x", 404, "404 page not found", "<absent>"},
      {"GET", "/image/1/2/3", 404, "404 page not found", "<absent>"},
      {"GET", "/", 404, "404 page not found", "<absent>"},
      {"GET", "/nope", 404, "404 page not found", "<absent>"},
      {"POST", "/info", 404, "404 page not found", "<absent>"},
      {"POST", "/info/", 404, "404 page not found", "<absent>"},
      {"HEAD", "/info", 404, "404 page not found", "<absent>"},
      {"OPTIONS", "/Service/Compress", 404, "404 page not found", "<absent>"},
  };
  Router router = TestRouter();
  testing::OutputCapture capture;
  for (const Case& c : cases) {
    HttpResponse r = router.Handle(Get(c.target, c.method));
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(Header(r, "Location"), c.location);
    // The router adds no cross-origin header of its own, whether it answers 200, 301 or 404.
    EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), "<absent>");
  }
  EXPECT_EQ(capture.Lines().size(), std::size(cases));  // one log line per request
}

TEST(RouterTest, InfoIsJsonWithCharset) {
  testing::OutputCapture capture;
  HttpResponse r = TestRouter().Handle(Get("/info"));
  EXPECT_EQ(Header(r, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(Header(TestRouter().Handle(Get("/x")), "Content-Type"), "text/plain; charset=utf-8");
}

TEST(RouterTest, RequestLogShowsStatusAddressMethodPathAndErrors) {
  testing::OutputCapture capture;
  Router router = TestRouter();
  router.Handle(Get("/image/7/missing?q=1"));
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("| 404 |"));
  // The query "?q=1" is left out: the error follows the path directly.
  EXPECT_THAT(lines[0], HasSubstr(" 127.0.0.1 | GET /image/7/missing | error: no such image"));
  EXPECT_THAT(lines[0],
              ::testing::MatchesRegex(
                  R"(\[http\] [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \| .*)"));

  HttpRequest request = Get("/a");
  request.remoteAddress = "10.1.2.3";
  // The date is passed in, so the whole line can be compared. 1500 microseconds print as
  // "1.500ms", padded to 12 characters, and the address is padded to 15, the length of the longest
  // dotted IPv4 address.
  EXPECT_EQ(FormatRequestLog("2024-01-02 03:04:05", request, 200, std::chrono::microseconds(1500),
                             {"one", "two"}),
            "[http] 2024-01-02 03:04:05 | 200 |      1.500ms |        10.1.2.3 | GET /a"
            " | error: one | error: two");
  // Outside text stays on the line: a hostile file name in an error cannot forge another.
  EXPECT_EQ(FormatRequestLog("2024-01-02 03:04:05", request, 404, std::chrono::microseconds(1500),
                             {"thumbnail /x/a\n\x1b[2Jb.jpg"}),
            "[http] 2024-01-02 03:04:05 | 404 |      1.500ms |        10.1.2.3 | GET /a"
            " | error: thumbnail /x/a\\n\\x1b[2Jb.jpg");
}

TEST(RouterTest, HandlerFailureIsLoggedOnStderrAndAnswered500WithNoBody) {
  testing::OutputCapture capture;
  Router router = TestRouter();
  ::testing::internal::CaptureStderr();
  HttpResponse r = router.Handle(Get("/image/1/throw"));
  // Ends the capture. gtest allows one standard error capture at a time, so this has to come
  // before the next CaptureStderr.
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_THAT(err, HasSubstr("GET /image/1/throw: broken handler"));
  // A hostile path stays on its one line and cannot drive the terminal.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(router.Handle(Get("/image/a\nb\x1b[2J/throw")).status, 500);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("GET /image/a\\nb\\x1b[2J/throw: broken handler\n"));
  // The one newline is the message's own line end; the one in the path was written as backslash
  // and n.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // The router goes on serving.
  EXPECT_EQ(router.Handle(Get("/info")).status, 200);
  EXPECT_EQ(capture.LinesContaining("| 500 |").size(), 2u);
}

TEST(RouterTest, DebugModeListsRoutesReleaseModePrintsNothing) {
  // Made before the capture, so that only the routers' output is counted, and before the routers,
  // whose image route refers to it.
  task::taskManager manager({});
  testing::OutputCapture capture;
  MakeRouter(manager, false);
  // Has to be checked before the debug router is made, as both write to the same capture.
  EXPECT_TRUE(capture.Lines().empty());
  MakeRouter(manager, true);
  EXPECT_EQ(capture.LinesContaining("GET /info").size(), 1u);
}

}  // namespace
}  // namespace core::host
