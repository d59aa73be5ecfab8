/*
 * Checks content negotiation, caching and content types by calling the functions directly, without
 * a router or the embedded files. ServeWebAsset is given an asset built by the fixture, whose
 * bytes Gzip compresses with zlib, so both the compressed and the plain body are known exactly.
 * The header and type rules are tested with tables of input and expected result.
 */
#include "host/web_route.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace core::host {
namespace {

std::string Gzip(const std::string& data) {
  z_stream s{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
  // format, which is what the embedded files use.
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The 64 spare bytes leave room for the gzip header and trailer when the input is short or
  // hardly shrinks. The single deflate call below must finish the stream, so the whole output has
  // to fit.
  std::string out(data.size() + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  // avail_out is the space left over, so the difference is the number of bytes written.
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

std::string Header(const HttpResponse& r, std::string_view name) {
  const std::string* v = rpc::FindHeader(r.headers, name);
  return v == nullptr ? "<absent>" : *v;
}

// Sets no path or target: ServeWebAsset reads only the request's headers.
HttpRequest Get(rpc::Headers headers) {
  HttpRequest r;
  r.method = "GET";
  r.headers = std::move(headers);
  return r;
}

TEST(WebRouteTest, AcceptsGzipOnlyWhereTheClientAdmitsIt) {
  // Each inner list holds the values of separate Accept-Encoding headers; the empty one sends no
  // such header, which means no gzip. In "deflate, *;q=0.1" gzip is not named, so the wildcard
  // decides.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},
      {{"gzip"}, true},
      {{"GZIP"}, true},
      {{"x-gzip"}, true},
      {{"gzip, deflate, br"}, true},
      {{"br", "gzip"}, true},  // a second header counts too
      {{"br"}, false},
      {{"identity"}, false},
      {{"gzip;q=0"}, false},
      {{"gzip; q=0.000"}, false},
      {{"gzip;q=0.5"}, true},
      {{"*"}, true},
      {{"*;q=0"}, false},
      {{"deflate, *;q=0.1"}, true},
      {{"gzip;q=0, *"}, false},  // naming gzip beats the wildcard
  };
  for (const auto& [values, want] : cases) {
    rpc::Headers headers;
    for (const std::string& v : values) headers.push_back({"Accept-Encoding", v});
    EXPECT_EQ(AcceptsGzip(headers), want) << ::testing::PrintToString(values);
  }
}

TEST(WebRouteTest, ContentTypesByExtension) {
  // The dot in "/app.d/data" belongs to the folder, so the file has no extension and gets the
  // fallback type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app/main-1a2b.js", "text/javascript; charset=utf-8"},
      {"/app/style-1a2b.CSS", "text/css; charset=utf-8"},
      {"/app/icon-1a2b.svg", "image/svg+xml"},
      {"/app/logo-1a2b.png", "image/png"},
      {"/app/font-1a2b.woff2", "font/woff2"},
      {"/app/data", "application/octet-stream"},
      {"/app.d/data", "application/octet-stream"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(WebContentType(name), want) << name;
}

// The order of the fields matters: members are initialised as declared, gzip_ is made from
// content_, and asset_ points into gzip_ and takes its size from content_.
class WebAssetTest : public ::testing::Test {
 protected:
  // 511 bytes, mostly one repeated letter, so the compressed form is much shorter and the two
  // bodies cannot be mistaken for each other.
  const std::string content_ = std::string(500, 'a') + "<b>page</b>";
  const std::string gzip_ = Gzip(content_);
  const WebAsset asset_{"/index.html",
                        "text/html; charset=utf-8",
                        {reinterpret_cast<const unsigned char*>(gzip_.data()), gzip_.size()},
                        static_cast<int64_t>(content_.size()),
                        "\"0123abcd\""};
};

TEST_F(WebAssetTest, HeadersCachingAndEncoding) {
  // All four combinations are run, to show that the caching policy and the encoding do not affect
  // each other.
  for (bool immutable : {false, true}) {
    for (bool gzip : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "immutable " << immutable << " gzip " << gzip);
      rpc::Headers headers;
      if (gzip) headers.push_back({"Accept-Encoding", "gzip, br"});
      HttpResponse r = ServeWebAsset(Get(headers), asset_, immutable);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(Header(r, "Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(Header(r, "Cache-Control"),
                immutable ? "public, max-age=31536000, immutable" : "no-cache");
      EXPECT_EQ(Header(r, "ETag"), "\"0123abcd\"");
      EXPECT_EQ(Header(r, "Vary"), "Accept-Encoding");
      EXPECT_EQ(Header(r, "X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(Header(r, "Referrer-Policy"), "no-referrer");
      // Only this directive is checked; a change to the rest of the policy does not fail the test.
      EXPECT_NE(Header(r, "Content-Security-Policy").find("frame-ancestors 'none'"),
                std::string::npos);
      EXPECT_EQ(Header(r, "Content-Encoding"), gzip ? "gzip" : "<absent>");
      // Compared inside EXPECT_TRUE so that a failure prints the body's size and not its binary
      // content.
      EXPECT_TRUE(r.body == (gzip ? gzip_ : content_)) << r.body.size();
      for (const rpc::Header& h : r.headers) {
        EXPECT_FALSE(h.name.starts_with("Access-Control-")) << h.name;
      }
    }
  }
}

TEST_F(WebAssetTest, MatchingEntityTagIsAnsweredNotModified) {
  // A weak tag matches its strong form, one match in a list is enough, and "*" matches whatever
  // the asset's tag is.
  const std::vector<std::pair<std::string, int>> cases = {
      {"\"0123abcd\"", 304}, {"W/\"0123abcd\"", 304}, {"\"other\", \"0123abcd\"", 304}, {"*", 304},
      {"\"other\"", 200},    {"0123abcd", 200},  // unquoted: another tag
  };
  for (const auto& [value, status] : cases) {
    HttpResponse r = ServeWebAsset(Get({{"If-None-Match", value}}), asset_, false);
    EXPECT_EQ(r.status, status) << value;
    // The tag is sent with the 304 as well as the 200.
    EXPECT_EQ(Header(r, "ETag"), "\"0123abcd\"") << value;
    if (status == 304) {
      EXPECT_TRUE(r.body.empty()) << value;
    }
  }
}

TEST_F(WebAssetTest, DamagedEmbeddedBytesAreAServerError) {
  // Half a gzip stream starts correctly but has no end, so decoding must report an error. `cut` is
  // a named string because the asset only points to its bytes.
  const std::string cut = gzip_.substr(0, gzip_.size() / 2);
  WebAsset damaged = asset_;
  damaged.gzip = {reinterpret_cast<const unsigned char*>(cut.data()), cut.size()};
  // No Accept-Encoding is sent, which forces the decoding; a client that accepts gzip is sent the
  // stored bytes without it.
  EXPECT_EQ(ServeWebAsset(Get({}), damaged, false).status, 500);
}

}  // namespace
}  // namespace core::host
