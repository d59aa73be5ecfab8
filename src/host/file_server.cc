/*
 * Answers a request for one file from an open descriptor. ServeFile opens the path, derives the
 * validators from fstat, settles If-None-Match or If-Modified-Since, and only then looks at Range.
 * The content is not loaded: the response carries the descriptor with a list of parts, each some
 * literal text followed by a span of the file. The helpers parse and print the header values this
 * needs.
 */
#include "host/file_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <random>
#include <utility>
#include <vector>

#include "format/detect_format.h"
#include "util/file.h"
#include "util/path.h"

namespace core::host {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// from_chars alone would accept a leading minus, so the loop first insists on digits. A number too
// large for int64_t is refused as well.
bool ParseInt(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class RangeParse { kOk, kInvalid, kUnsatisfiable };

// "bytes=a-b, c-, -n" against a file of `size` bytes. Parts that start behind the end are
// dropped; when every part is dropped the request cannot be satisfied.
RangeParse ParseRange(std::string_view header, int64_t size, std::vector<ByteRange>* ranges) {
  if (!StartsWith(header, "bytes=")) return RangeParse::kInvalid;
  header.remove_prefix(6);
  bool sawUnsatisfiable = false;
  // With size 100, "bytes=0-9, 200-, -5" gives {0, 10}, drops the second part, and gives {95, 5}:
  // kOk with two ranges. One malformed part makes the whole header invalid, even after good ones.
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view part = Trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    // Empty list elements are skipped without counting as dropped, so a bare "bytes=" ends as
    // kInvalid, not kUnsatisfiable.
    if (part.empty()) continue;
    size_t dash = part.find('-');
    if (dash == std::string_view::npos) return RangeParse::kInvalid;
    std::string_view first = Trim(part.substr(0, dash));
    std::string_view last = Trim(part.substr(dash + 1));
    ByteRange range;
    if (first.empty()) {  // the last n bytes
      int64_t n = 0;
      if (!ParseInt(last, &n)) return RangeParse::kInvalid;
      if (n == 0) {
        sawUnsatisfiable = true;
        continue;
      }
      // A suffix longer than the file means the whole file; without the cap the start would be
      // negative.
      if (n > size) n = size;
      range = {size - n, n};
    } else {
      int64_t start = 0;
      if (!ParseInt(first, &start)) return RangeParse::kInvalid;
      // Offsets count from 0, so a start equal to the size is already behind the last byte.
      if (start >= size) {
        sawUnsatisfiable = true;
        continue;
      }
      int64_t end = size - 1;
      if (!last.empty()) {
        // The order is checked before the end is cut. With size 100, "90-500" becomes 90 to 99,
        // length 10, while "90-80" is invalid.
        if (!ParseInt(last, &end) || end < start) return RangeParse::kInvalid;
        if (end > size - 1) end = size - 1;
      }
      range = {start, end - start + 1};
    }
    ranges->push_back(range);
  }
  if (ranges->empty()) {
    return sawUnsatisfiable ? RangeParse::kUnsatisfiable : RangeParse::kInvalid;
  }
  return RangeParse::kOk;
}

// The header names the last byte inclusively: {95, 5} of 100 prints as "bytes 95-99/100".
std::string ContentRange(const ByteRange& range, int64_t size) {
  return fmt::format("bytes {}-{}/{}", range.start, range.start + range.length - 1, size);
}

// Two 64-bit values, each padded to 16 digits, so the boundary has a fixed length of 32 hex
// digits.
std::string Boundary() {
  std::random_device device;
  std::mt19937_64 random(device());
  return fmt::format("{:016x}{:016x}", random(), random());
}

// Up to the first `limit` bytes of the file, for sniffing its type.
std::string ReadHead(int fd, size_t limit) {
  std::string head(limit, '\0');
  size_t done = 0;
  while (done < limit) {
    // pread leaves the descriptor's own offset where it was, and the loop goes on after a short
    // read. End of file and a read error both end it with what has arrived.
    ssize_t n = pread(fd, head.data() + done, limit - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  head.resize(done);
  return head;
}

}  // namespace

// Device and inode tell a replaced file from the old one, and the status-change time in
// nanoseconds tells apart changes within one second that Last-Modified cannot show.
std::string EntityTag(const struct stat& st) {
  const int64_t changedNs =
      static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return fmt::format("\"{:x}-{:x}-{:x}-{:x}\"", static_cast<uint64_t>(st.st_dev),
                     static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                     static_cast<uint64_t>(changedNs));
}

// Splitting at commas is enough because EntityTag puts only hex digits and hyphens between its
// quotes. The comparison is literal: neither "*" nor a tag with a W/ prefix matches.
bool TagListHas(std::string_view list, std::string_view tag) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (Trim(list.substr(0, comma)) == tag) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A known image extension wins whatever the bytes are; other names are judged by `content`.
std::string ContentTypeFor(std::string_view name, std::string_view content) {
  const std::string ext = Lower(util::PathExtension(name));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".avif") return "image/avif";
  return format::DetectContentType(content);
}

std::string FormatHttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// Tries the three HTTP date forms in turn. `tm` starts afresh for each, so a failed attempt leaves
// no fields behind, and text left over after the date rejects that form. timegm reads the fields
// as UTC.
std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  const std::string s(Trim(text));
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), format, &tm);
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

HttpResponse ServeFile(const HttpRequest& request, const std::string& path) {
  // A FIFO, socket, device or folder is refused without waiting on it.
  int openErrno = 0;
  auto [fd, openErr] = util::OpenForReading(path, &openErrno);
  if (openErr) {
    // A refusal that comes without an errno is answered like a missing file.
    if (openErrno == 0 || openErrno == ENOENT || openErrno == ENOTDIR) {
      return PlainText(404, "404 page not found");
    }
    if (openErrno == EACCES || openErrno == EPERM) return PlainText(403, "403 Forbidden");
    return PlainText(500, "500 Internal Server Error");
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return PlainText(500, "500 Internal Server Error");

  HttpResponse response;
  // A rename into place or a restored modification time changes the status-change time but
  // not always the modification time: the later of the two moves whenever the bytes do.
  const std::time_t modified = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
  const std::string tag = EntityTag(st);
  // The validators are added before the conditions are checked, so a 304 carries them too.
  response.headers.push_back({"ETag", tag});
  if (modified > 0) response.headers.push_back({"Last-Modified", FormatHttpDate(modified)});
  if (const std::string* match = rpc::FindHeader(request.headers, "If-None-Match")) {
    // When present it decides alone, and only an exact match of the tag is "not modified".
    if (TagListHas(*match, tag)) {
      response.status = 304;
      return response;
    }
  } else if (const std::string* since = rpc::FindHeader(request.headers, "If-Modified-Since");
             since != nullptr && modified > 0) {
    std::optional<std::time_t> at = ParseHttpDate(*since);
    // Both sides are whole seconds, so an equal time counts as not modified.
    if (at && modified <= *at) {
      response.status = 304;
      return response;
    }
  }

  // The size is taken from the open descriptor, so a file that grows meanwhile is cut at the
  // size it had; the content is read while it is sent, never here.
  const int64_t size = static_cast<int64_t>(st.st_size);
  const std::string type = ContentTypeFor(path, ReadHead(fd.get(), 512));
  response.headers.push_back({"Accept-Ranges", "bytes"});

  const std::string* rangeHeader = rpc::FindHeader(request.headers, "Range");
  std::vector<ByteRange> ranges;
  // No Range header is treated like a malformed one, and both lead to the whole file.
  RangeParse parsed =
      rangeHeader == nullptr ? RangeParse::kInvalid : ParseRange(*rangeHeader, size, &ranges);
  if (parsed == RangeParse::kUnsatisfiable) {
    response.status = 416;
    response.headers.push_back({"Content-Range", fmt::format("bytes */{}", size)});
    response.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
    response.body = "invalid range: failed to overlap";
    return response;
  }
  int64_t asked = 0;
  // Overlapping ranges count twice: with size 100, "bytes=0-79,40-99" asks for 80 + 60 = 140 and
  // gets the whole file. This bounds the file bytes sent to one file's length.
  for (const ByteRange& range : ranges) asked += range.length;
  std::vector<FileBody::Part> parts;
  // A malformed header, or parts that add up to more than the file, get the whole file.
  if (parsed != RangeParse::kOk || asked > size) {
    response.headers.push_back({"Content-Type", type});
    parts.push_back({"", 0, size});
  } else if (ranges.size() == 1) {
    response.status = 206;
    response.headers.push_back({"Content-Range", ContentRange(ranges[0], size)});
    response.headers.push_back({"Content-Type", type});
    parts.push_back({"", ranges[0].start, ranges[0].length});
  } else {
    response.status = 206;
    const std::string boundary = Boundary();
    for (const ByteRange& range : ranges) {
      // The leading line break ends the previous part's data, and the blank line separates this
      // part's headers from its bytes.
      parts.push_back({fmt::format("\r\n--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n",
                                   boundary, ContentRange(range, size), type),
                       range.start, range.length});
    }
    // The closing boundary is text only, so its span of the file is empty.
    parts.push_back({fmt::format("\r\n--{}--\r\n", boundary), 0, 0});
    response.headers.push_back({"Content-Type", "multipart/byteranges; boundary=" + boundary});
  }
  // The descriptor moves into the body, so the bytes sent come from the file that was examined
  // above, even if the path is replaced meanwhile.
  response.file = std::make_shared<const FileBody>(std::move(fd), std::move(parts));
  return response;
}

}  // namespace core::host
