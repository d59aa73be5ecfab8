// Serving one file from disk as an HTTP answer, with the conditional and byte-range requests
// a browser or an image view makes: "Content-Type" from the extension or sniffed from the
// content, a strong "ETag" and "If-None-Match" (304 only on an exact match; when present it
// decides alone), "Last-Modified" (the later of the modification and status-change times) and
// "If-Modified-Since" (304), "Range" (206, or 416 when no part can be served). The answer's body is
// the open file (a FileBody), read only while it is sent. A file that cannot be opened is answered
// 404 "404 page not found" (missing, or not a regular file: a FIFO is never waited for), 403 "403
// Forbidden" (no permission) or 500 "500 Internal Server Error" (anything else). Callable from any
// thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "host/http_types.h"

namespace core::host {

HttpResponse ServeFile(const HttpRequest& request, const std::string& path);

// The content type for `name` by its extension (".png", ".jpg", ".jpeg", ".gif", ".webp",
// ".avif", compared without case), else the type sniffed from the first 512 bytes of `content`.
std::string ContentTypeFor(std::string_view name, std::string_view content);

// An HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT") and its parse (that form, the RFC 850 form
// and the asctime form); nullopt for anything else.
std::string FormatHttpDate(std::time_t t);
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// The file's strong tag: its device, inode, size and status-change time in nanoseconds, so
// that any change of its bytes (a write, or another file renamed into place) changes it.
std::string EntityTag(const struct stat& st);
// Whether the "If-None-Match" value `list` names `tag` exactly.
bool TagListHas(std::string_view list, std::string_view tag);

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
};

}  // namespace core::host
