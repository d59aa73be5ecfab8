/*
 * Tests the listing and its route on a real folder that SetUp fills with images, sub-folders,
 * hidden names, links, a FIFO and a name that is not UTF-8. ListFolder is called directly for the
 * order, sizes and kinds of failure; FolderList is called with a hand-built context for the JSON,
 * headers and status. The last test covers the query decoding that the route relies on. No server
 * or socket is involved.
 */
#include "host/folder_route.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/url_query.h"
#include "testing/temp_dir.h"
#include "util/percent_encoding.h"

namespace core::host {
namespace {

// Uses the same encoding and set as the route's refs, so it serves both to build queries and to
// state the refs expected back.
std::string UrlPath(std::string_view path) {
  return util::PercentEncode(path, util::PercentSet::kUrlPath);
}

namespace fs = std::filesystem;

// A folder with every kind of entry the listing must sort out.
class FolderTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test may add to the folder or change modes without
  // touching another test's entries.
  void SetUp() override {
    fs::create_directories(dir_.Path("sub"));
    fs::create_directories(dir_.Path("Alpha"));
    fs::create_directories(dir_.Path(".hidden-folder"));
    Write("b.jpg", 3);
    Write("A.PNG", 5);
    Write("c.jpeg", 1);
    Write("d.gif", 2);
    Write("notes.txt", 4);
    Write(".hidden.jpg", 1);
    Write("bad\xff\xfe.png", 6);
    ASSERT_EQ(::mkfifo(dir_.Path("fifo.jpg").c_str(), 0600), 0);
    fs::create_symlink(dir_.Path("b.jpg"), dir_.Path("link.jpg"));
    fs::create_symlink(dir_.Path("sub"), dir_.Path("linked-folder"));
    // A symbolic link can be made without its target, so this one dangles from the start.
    fs::create_symlink(dir_.Path("missing.jpg"), dir_.Path("dangling.jpg"));
  }
  void Write(const std::string& name, size_t size) {
    std::ofstream(dir_.Path(name), std::ios::binary) << std::string(size, 'x');
  }

  testing::TempDir dir_;
};

TEST_F(FolderTest, ListsFoldersFirstThenImagesByNameWithoutHiddenOrOddEntries) {
  // The tail "//./" has to be cleaned away: path and parent are expected as if it were not there.
  FolderListing listing = ListFolder(dir_.path() + "//./");
  ASSERT_EQ(listing.kind, FolderError::kNone) << listing.error;
  EXPECT_EQ(listing.path, dir_.path());
  EXPECT_EQ(listing.parent, fs::path(dir_.path()).parent_path().string());
  struct Want {
    std::string name;
    bool dir;
    int64_t size;
  };
  // "b.jpg" comes before the name starting with "bad" because "." (0x2E) is a lower byte than "a"
  // (0x61), and "A.PNG" leads because capitals are lower than small letters. "link.jpg" has the 3
  // bytes of its target, and "linked-folder" stands among the folders. The text file, the hidden
  // names, the FIFO and the dangling link are absent.
  const std::vector<Want> want = {
      {"Alpha", true, 0},   {"linked-folder", true, 0}, {"sub", true, 0},
      {"A.PNG", false, 5},  {"b.jpg", false, 3},        {"bad\xff\xfe.png", false, 6},
      {"c.jpeg", false, 1}, {"d.gif", false, 2},        {"link.jpg", false, 3},
  };
  // Fatal, since the loop below indexes the entries up to the wanted count.
  ASSERT_EQ(listing.entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const FolderEntry& e = listing.entries[i];
    EXPECT_EQ(e.name, want[i].name) << i;
    EXPECT_EQ(e.path, dir_.Path(want[i].name)) << i;
    EXPECT_EQ(e.dir, want[i].dir) << e.name;
    EXPECT_EQ(e.size, want[i].size) << e.name;
  }
}

TEST_F(FolderTest, FailuresByKind) {
  // Mode 0 on the folder still lets it be stat-ed, which needs rights only on the folders above.
  // The refusal therefore shows up when its entries are read.
  ASSERT_EQ(::chmod(dir_.Path("Alpha").c_str(), 0), 0);
  const bool root = ::geteuid() == 0;  // root reads any folder
  struct Case {
    std::string path;
    FolderError kind;
  };
  const std::vector<Case> cases = {
      {"", FolderError::kNotAbsolute},
      {"relative/dir", FolderError::kNotAbsolute},
      {dir_.Path("nothing"), FolderError::kNotFound},
      {dir_.Path("b.jpg"), FolderError::kNotFolder},
      {dir_.Path("fifo.jpg"), FolderError::kNotFolder},  // stat-ed, never opened
      {dir_.Path("Alpha"), root ? FolderError::kNone : FolderError::kForbidden},
  };
  for (const Case& c : cases) {
    FolderListing listing = ListFolder(c.path);
    EXPECT_EQ(listing.kind, c.kind) << c.path << ": " << listing.error;
    if (c.kind != FolderError::kNone) {
      EXPECT_TRUE(listing.entries.empty()) << c.path;
      // The error has to name the path. For the empty path that would prove nothing, as an empty
      // string is found in any text, so the wording is looked for instead.
      EXPECT_NE(listing.error.find(c.path.empty() ? "not absolute" : c.path), std::string::npos)
          << listing.error;
    }
  }
  ::chmod(dir_.Path("Alpha").c_str(), 0700);
}

TEST_F(FolderTest, RouteAnswersJsonWhoseRefsListTheExactFolder) {
  // One name with both an invalid byte and a blank: the shown form has to become "in? side", the
  // ref "in%FF%20side".
  fs::create_directories(dir_.Path("sub/in\xff side"));
  // The home folder passed here is "/", which no query below falls back to, as each of them gives
  // a path.
  auto get = [](const std::string& query) {
    HttpRequest request;
    request.method = "GET";
    request.path = "/fs/list";
    request.query = query;
    RouteContext context{request, {}, {}, {}};
    FolderList("/", context);
    return context.response;
  };
  const std::string sub = dir_.Path("sub");
  HttpResponse r = get("path=" + UrlPath(sub));
  ASSERT_EQ(r.status, 200) << r.body;
  // Compares the whole text, so the order of the fields counts too. The temporary folder's path is
  // inserted as it is, which holds only while it needs no JSON escapes.
  EXPECT_EQ(r.body, "{\"path\":\"" + sub + "\",\"ref\":\"" + UrlPath(sub) + "\",\"parent\":\"" +
                        dir_.path() + "\",\"parentRef\":\"" + UrlPath(dir_.path()) +
                        "\",\"entries\":[{\"name\":\"in? side\"," + "\"path\":\"" + sub +
                        "/in? side\",\"ref\":\"" + UrlPath(sub) +
                        "/in%FF%20side\",\"dir\":true,\"size\":0}]}");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
  for (const auto& [name, value] : headers) {
    // Fatal, since the next line dereferences the result.
    ASSERT_NE(rpc::FindHeader(r.headers, name), nullptr) << name;
    EXPECT_EQ(*rpc::FindHeader(r.headers, name), value);
  }
  EXPECT_EQ(rpc::FindHeader(r.headers, "Access-Control-Allow-Origin"), nullptr);

  // The ref of the folder whose name is not UTF-8 lists it; "+" stands for a space.
  HttpResponse inside = get("path=" + UrlPath(sub) + "/in%FF+side");
  EXPECT_EQ(inside.status, 200) << inside.body;
  // An empty folder gives an empty array, not null or a missing field.
  EXPECT_NE(inside.body.find("\"entries\":[]"), std::string::npos) << inside.body;

  // "%2" is a broken escape, while "%2Fa%00b" decodes correctly and is refused for its NUL byte.
  // The FIFO exists but is no folder, which also gives 404.
  const std::vector<std::pair<std::string, int>> failures = {
      {"path=relative", 400},
      {"path=%2", 400},
      {"path=%2Fa%00b", 400},
      {"path=" + UrlPath(dir_.Path("gone")), 404},
      {"path=" + UrlPath(dir_.Path("fifo.jpg")), 404},
  };
  for (const auto& [query, status] : failures) {
    HttpResponse f = get(query);
    EXPECT_EQ(f.status, status) << query;
    EXPECT_TRUE(f.body.starts_with("{\"error\":\"")) << f.body;
    EXPECT_EQ(*rpc::FindHeader(f.headers, "Cache-Control"), "no-store");
  }
}

TEST(FolderRouteTest, NoPathListsTheHomeFolder) {
  testing::TempDir home;
  HttpRequest request;
  request.method = "GET";
  request.path = "/fs/list";
  // The query stays empty, so the folder handed to FolderList is the one listed.
  RouteContext context{request, {}, {}, {}};
  FolderList(home.path(), context);
  EXPECT_EQ(context.response.status, 200);
  EXPECT_TRUE(context.response.body.starts_with("{\"path\":\"" + home.path() + "\""))
      << context.response.body;
}

TEST(UrlQueryTest, DecodesTheNamedParameter) {
  // The first "path" wins over the later "path=2"; "%2F", "%20" and "+" become a slash and two
  // blanks.
  EXPECT_EQ(FindQueryValue("a=1&path=%2Fx%20y+z&path=2", "path").value, "/x y z");
  // The name has to match as a whole, so "pathx" is not "path". In the next check a name without
  // "=" still counts as present.
  EXPECT_FALSE(FindQueryValue("pathx=1", "path").present);
  EXPECT_TRUE(FindQueryValue("path", "path").present);
  // The three broken forms are an escape with no digit, with one digit, and with a letter that is
  // not hexadecimal.
  for (const char* broken : {"path=%", "path=%4", "path=%G0"}) {
    EXPECT_FALSE(FindQueryValue(broken, "path").valid) << broken;
  }
}

}  // namespace
}  // namespace core::host
