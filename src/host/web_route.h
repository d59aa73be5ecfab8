// The web page's routes: GET "/" answers the embedded index.html, revalidated on every visit
// (Cache-Control "no-cache" with its ETag; a matching If-None-Match gives 304), and
// GET "/app/:name" the page's scripts, styles and icons, whose names carry their content's
// hash, so they may be kept for a year unchanged. Every answer carries the security headers
// (a Content-Security-Policy of this origin only that no other site may frame, "nosniff", no
// referrer) and no cross-origin header. Clients that accept gzip get the embedded bytes as
// they are, others the decoded file. A name the bundle does not hold is answered 404
// "404 page not found", as every unknown path. Callable from any thread.
#pragma once

#include "host/http_types.h"
#include "host/router.h"
#include "host/web_assets.h"

namespace core::host {

void Page(RouteContext& context);
void AppAsset(RouteContext& context);

// The answer for `asset`: long-lived when `immutable`, revalidated otherwise.
HttpResponse ServeWebAsset(const HttpRequest& request, const WebAsset& asset, bool immutable);

// Whether the request's Accept-Encoding admits gzip ("gzip", "x-gzip" or "*" with a q-value
// above zero).
bool AcceptsGzip(const rpc::Headers& headers);

// The security headers every answer of the page carries.
const rpc::Headers& PageSecurityHeaders();

}  // namespace core::host
