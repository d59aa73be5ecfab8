/*
 * Answers the web page's requests from the embedded gzip files. Page and AppAsset choose the path
 * and the caching policy, and Serve looks the asset up, answering 404 when there is none.
 * ServeWebAsset then builds the answer in stages: the common headers, a 304 if the client already
 * holds this content, otherwise the stored gzip bytes or their decoded form. The client's tags and
 * accepted codings are both read through ForEachListItem.
 */
#include "host/web_route.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "host/gunzip.h"

namespace core::host {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Calls `fn` with each element of a comma-separated header list, trimmed, over every header
// named `name`.
template <typename Fn>
void ForEachListItem(const rpc::Headers& headers, std::string_view name, Fn fn) {
  // A header sent several times is read as one list, in the order received.
  for (const rpc::Header& h : headers) {
    if (!rpc::SameHeaderName(h.name, name)) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = Trim(rest.substr(0, comma));
      // Empty elements, as in "gzip,,br", are skipped.
      if (!item.empty()) fn(item);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
}

// A q-value of zero ("q=0", "q=0.000") refuses the coding; anything else admits it.
bool QualityAboveZero(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view param = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (param.size() < 2 || Lower(param.substr(0, 2)) != "q=") continue;
    std::string_view value = Trim(param.substr(2));
    // "0.000" holds nothing but zeros and a dot and so refuses; in "0.5" the 5 is found and
    // admits.
    return value.find_first_not_of("0.") != std::string_view::npos;
  }
  // Without a q parameter the coding has full weight.
  return true;
}

bool MatchesEtag(const rpc::Headers& headers, std::string_view etag) {
  bool match = false;
  // Drops the weak mark on both sides, so W/"x" matches "x". The quotes stay part of the tag, so
  // an unquoted x does not.
  auto strong = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
  ForEachListItem(headers, "If-None-Match", [&](std::string_view tag) {
    if (tag == "*" || strong(tag) == strong(etag)) match = true;
  });
  return match;
}

void Serve(RouteContext& context, std::string_view path, bool immutable) {
  const WebAsset* asset = FindWebAsset(path);
  if (asset == nullptr) {
    context.response = {404, {{"Content-Type", "text/plain; charset=utf-8"}}, "404 page not found"};
    return;
  }
  context.response = ServeWebAsset(context.request, *asset, immutable);
  // ServeWebAsset does not see the route context, so its failure is recognised by the status and
  // put in the request log here.
  if (context.response.status == 500) context.errors.push_back("embedded page file is damaged");
}

}  // namespace

const rpc::Headers& PageSecurityHeaders() {
  static const rpc::Headers kHeaders = {
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
       "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
       "form-action 'self'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  };
  return kHeaders;
}

bool AcceptsGzip(const rpc::Headers& headers) {
  // Unset means "not named", which differs from false, "refused". For "gzip;q=0, *" gzip is false
  // and any is true, and the result is false because the wildcard counts only when gzip is not
  // named. With neither named, gzip is not used.
  std::optional<bool> gzip, any;
  ForEachListItem(headers, "Accept-Encoding", [&](std::string_view item) {
    size_t semi = item.find(';');
    std::string coding = Lower(Trim(item.substr(0, semi)));
    bool admitted = semi == std::string_view::npos || QualityAboveZero(item.substr(semi + 1));
    if (coding == "gzip" || coding == "x-gzip") gzip = admitted;
    if (coding == "*") any = admitted;
  });
  return gzip.value_or(any.value_or(false));
}

HttpResponse ServeWebAsset(const HttpRequest& request, const WebAsset& asset, bool immutable) {
  HttpResponse response;
  // A copy, as the shared list must not gain this answer's headers.
  response.headers = PageSecurityHeaders();
  // 31536000 seconds are 365 days. "no-cache" still lets a browser store the page but makes it ask
  // again before each use.
  response.headers.push_back(
      {"Cache-Control", immutable ? "public, max-age=31536000, immutable" : "no-cache"});
  response.headers.push_back({"ETag", std::string(asset.etag)});
  // The body depends on Accept-Encoding, so a cache must not hand the gzip form to a client that
  // asked for the plain one.
  response.headers.push_back({"Vary", "Accept-Encoding"});
  // Checked before any body is made, so a 304 costs no decompression and carries the headers
  // gathered so far.
  if (MatchesEtag(request.headers, asset.etag)) {
    response.status = 304;
    return response;
  }
  response.headers.push_back({"Content-Type", std::string(asset.contentType)});
  if (AcceptsGzip(request.headers)) {
    response.headers.push_back({"Content-Encoding", "gzip"});
    response.body.assign(asset.gzip.begin(), asset.gzip.end());
    return response;
  }
  util::Result<std::string> decoded = Gunzip(asset.gzip, asset.size);
  // A new response, so the failure does not go out with the asset's ETag or year-long caching.
  if (decoded.err) return {500, {}, {}};
  response.body = std::move(decoded.value);
  return response;
}

// The page's name stays the same when its content changes, so it must be revalidated.
void Page(RouteContext& context) { Serve(context, "/index.html", false); }

// The prefix confines the lookup to entries under "/app/": the name "index.html" does not reach
// "/index.html".
void AppAsset(RouteContext& context) { Serve(context, "/app/" + context.Param("name"), true); }

}  // namespace core::host
