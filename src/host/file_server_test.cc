/*
 * Checks ServeFile and its helpers against real files in a temporary folder: a test writes a file,
 * sets its times or mode with system calls, serves it for a hand-built GET and compares status,
 * headers and body. Bodies are read through BodyBytes, because a served file is held open and not
 * copied into the response. Expected tags come from EntityTag on the test's own stat of the same
 * path, so the header and the function have to agree.
 */
#include "host/file_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace core::host {
namespace {

std::string Header(const HttpResponse& response, const char* name) {
  const std::string* value = rpc::FindHeader(response.headers, name);
  return value == nullptr ? "<none>" : *value;
}

// Leaves the request's path and query unset: the file to serve is handed to ServeFile as its own
// argument.
HttpRequest Get(rpc::Headers headers = {}) {
  HttpRequest request;
  request.method = "GET";
  request.headers = std::move(headers);
  return request;
}

class FileServerTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so the bytes are flushed and the file closed at the end of that
  // statement, before the caller stats or serves it. An existing file of that name is truncated.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.Path(name), std::ios::binary) << bytes;
    return dir_.Path(name);
  }
  testing::TempDir dir_;
};

TEST_F(FileServerTest, ContentTypeByExtensionElseByContent) {
  // The escape \x89 ends at the "P", which is no hex digit, so the literal splits as meant.
  const std::string png = "\x89PNG\r\n\x1a\n....";
  // The rows with a known extension carry content that is no image, so the right type can only
  // come from the name. "a.jpg.avif" shows that the last extension counts. The RIFF row gives its
  // length, 16, because its three zero bytes would otherwise end the string after five.
  struct Case {
    const char* name;
    std::string content;
    const char* want;
  } cases[] = {
      {"a.png", "anything", "image/png"},
      {"a.JPG", "anything", "image/jpeg"},
      {"a.jpeg", "anything", "image/jpeg"},
      {"dir.x/a.gif", "anything", "image/gif"},
      {"a.webp", "anything", "image/webp"},
      {"a.jpg.avif", "anything", "image/avif"},
      {"a.AVIF", "anything", "image/avif"},
      {"a.bin", png, "image/png"},  // no known extension: sniffed
      {"a", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"a.dat", "GIF89a", "image/gif"},
      {"a.dat", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"a.txt", "plain words\n", "text/plain; charset=utf-8"},
      {"a.dat", std::string("\x01\x02\x03", 3), "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentTypeFor(c.name, c.content), c.want) << c.name;
}

TEST_F(FileServerTest, ServesTheFileWithItsTimeAndAnswersConditionalRequests) {
  const std::string path = Write("p.png", "0123456789");
  // A modification time after the status-change time (now), so that it is the later one.
  const std::time_t mtime = 3000000000;
  // The order is access time, then modification time. The call itself moves the status-change time
  // to now, and that time cannot be set directly.
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  HttpResponse whole = ServeFile(Get(), path);
  EXPECT_EQ(whole.status, 200);
  // The answer holds the open file, not its bytes: they are read while it is sent.
  EXPECT_TRUE(whole.body.empty());
  // Fatal, since the next lines dereference the pointer.
  ASSERT_NE(whole.file, nullptr);
  EXPECT_EQ(whole.file->Size(), 10);
  EXPECT_EQ(BodyBytes(whole), "0123456789");
  EXPECT_EQ(Header(whole, "Content-Type"), "image/png");
  EXPECT_EQ(Header(whole, "Last-Modified"), "Sat, 24 Jan 2065 05:20:00 GMT");

  // The rows lie around the modification time: 05:20:00 gives 304, one second earlier gives 200
  // because the file is then newer than the date. The two-digit year 65 has to be read as 2065, as
  // 1965 would give 200. "yesterday" is no date, so the header has no effect.
  struct Case {
    const char* since;
    int want;
  } cases[] = {
      {"Sat, 24 Jan 2065 05:20:00 GMT", 304},  // equal, to the second
      {"Sun, 25 Jan 2065 05:20:00 GMT", 304},
      {"Sat, 24 Jan 2065 05:19:59 GMT", 200},
      {"Saturday, 24-Jan-65 05:20:00 GMT", 304},
      {"Sat Jan 24 05:20:00 2065", 304},
      {"yesterday", 200},
  };
  for (const Case& c : cases) {
    HttpResponse r = ServeFile(Get({{"If-Modified-Since", c.since}}), path);
    EXPECT_EQ(r.status, c.want) << c.since;
    // The file is not empty, so an empty body is expected exactly for the 304 rows.
    EXPECT_EQ(BodyBytes(r).empty(), c.want == 304) << c.since;
  }
}

// A file renamed into place with its old modification time kept changes only its status-change
// time: the answer's date and tag follow that, so a cached copy is never taken for the new one.
TEST_F(FileServerTest, DateAndTagFollowTheStatusChangeTime) {
  const std::string path = Write("p.png", "0123456789");
  // 1700000000 lies in 2023, before the status change that utimensat makes now, so here the
  // status-change time is the later one.
  struct timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  struct stat st {};
  // Taken after utimensat, which changes the status-change time; an earlier stat would give an
  // outdated date and tag.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  HttpResponse first = ServeFile(Get(), path);
  EXPECT_EQ(Header(first, "Last-Modified"), FormatHttpDate(st.st_ctim.tv_sec));
  const std::string tag = Header(first, "ETag");
  EXPECT_EQ(tag, EntityTag(st));
  EXPECT_EQ(tag.front(), '"');  // strong: no W/ prefix
  EXPECT_EQ(tag.back(), '"');

  // The same size and modification time, other bytes, renamed over the file.
  const std::string other = Write("q.png", "9876543210");
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), old, 0), 0);
  // The path now leads to another inode with equal size and modification time. A tag made of those
  // two alone would still match and wrongly give 304.
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  HttpResponse second = ServeFile(Get({{"If-None-Match", tag}}), path);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(BodyBytes(second), "9876543210");
  EXPECT_NE(Header(second, "ETag"), tag);
}

TEST_F(FileServerTest, IfNoneMatchDecidesAloneAndOnlyAnExactMatchIs304) {
  const std::string path = Write("p.png", "0123456789");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const std::string tag = EntityTag(st);
  const std::string future = "Sun, 25 Jan 2065 05:20:00 GMT";
  // A match needs the tag with its quotes, alone or in a comma list with blanks around it; the
  // weak form, the bare text and "*" all give 200. A date in 2000 is older than the file and would
  // give 200 by itself, yet the matching tag beside it gives 304. The last row has no tag, so
  // there the date decides.
  struct Case {
    rpc::Headers headers;
    int want;
  } cases[] = {
      {{{"If-None-Match", tag}}, 304},
      {{{"If-None-Match", "\"x\", " + tag + " ,\"y\""}}, 304},
      {{{"If-None-Match", "W/" + tag}}, 200},
      {{{"If-None-Match", tag.substr(1, tag.size() - 2)}}, 200},
      {{{"If-None-Match", "*"}}, 200},
      // A tag that does not match wins over a date that would.
      {{{"If-None-Match", "\"x\""}, {"If-Modified-Since", future}}, 200},
      {{{"If-None-Match", tag}, {"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}}, 304},
      {{{"If-Modified-Since", future}}, 304},
  };
  for (const Case& c : cases) {
    HttpResponse r = ServeFile(Get(c.headers), path);
    EXPECT_EQ(r.status, c.want) << c.headers[0].value;
    // The tag is expected on each 304, also on the one decided by the date alone.
    if (r.status == 304) {
      EXPECT_EQ(Header(r, "ETag"), tag);
    }
  }
}

TEST_F(FileServerTest, RangesGiveTheirPartsOr416) {
  const std::string path = Write("r.gif", "0123456789");
  // Both ends of a range are inclusive, so 2-5 is four bytes of the ten. "-3" counts from the end
  // and gives 7-9, and 8-100 is cut at the last byte, 9. A start of 10 or more leaves nothing to
  // send: 416, with only the total in Content-Range. An unknown unit or a reversed range is
  // ignored and the whole file sent.
  struct Case {
    const char* range;
    int status;
    const char* body;  // for single parts and whole answers
    const char* contentRange;
  } cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"}, {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},   {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, nullptr, "bytes */10"},  {"bytes=20-30", 416, nullptr, "bytes */10"},
      {"pages=1-2", 200, "0123456789", "<none>"}, {"bytes=5-2", 200, "0123456789", "<none>"},
  };
  for (const Case& c : cases) {
    HttpResponse r = ServeFile(Get({{"Range", c.range}}), path);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(Header(r, "Content-Range"), c.contentRange) << c.range;
    // A null body marks the 416 rows, whose text is not compared.
    if (c.body != nullptr) {
      EXPECT_EQ(BodyBytes(r), c.body) << c.range;
    }
  }
  HttpResponse multi = ServeFile(Get({{"Range", "bytes=0-1,8-9"}}), path);
  EXPECT_EQ(multi.status, 206);
  const std::string type = Header(multi, "Content-Type");
  // With position 0, rfind can match only at the start, so this is a prefix test. It is fatal
  // because the boundary is cut out after the "=" next.
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
  const std::string boundary = type.substr(type.find('=') + 1);
  // The size has to count the delimiters and part headers too, not just the four bytes taken from
  // the file.
  EXPECT_EQ(multi.file->Size(), static_cast<int64_t>(BodyBytes(multi).size()));
  EXPECT_EQ(BodyBytes(multi),
            "\r\n--" + boundary +
                "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: image/gif\r\n\r\n01"
                "\r\n--" +
                boundary +
                "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: image/gif\r\n\r\n89"
                "\r\n--" +
                boundary + "--\r\n");
}

TEST_F(FileServerTest, FilesThatCannotBeOpenedGetTheirStatusTexts) {
  HttpResponse missing = ServeFile(Get(), dir_.Path("gone.png"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found");
  // A path that leads through a regular file fails with "not a directory" rather than "no such
  // file", and still has to become 404.
  HttpResponse underFile = ServeFile(Get(), Write("f", "x") + "/below.png");
  EXPECT_EQ(underFile.status, 404);
  // Opening a folder for reading succeeds, so this 404 has to come from a look at the file's type
  // and not from a failed open.
  HttpResponse folder = ServeFile(Get(), dir_.path());
  EXPECT_EQ(folder.status, 404);
  // A FIFO named like an image is refused at once: an open that waited for a writer would hang.
  ASSERT_EQ(mkfifo(dir_.Path("pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(ServeFile(Get(), dir_.Path("pipe.png")).status, 404);

  const std::string locked = Write("locked.png", "secret");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  HttpResponse forbidden = ServeFile(Get(), locked);
  if (geteuid() != 0) {  // the superuser reads any file
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_EQ(forbidden.body, "403 Forbidden");
  }
  // A name too long for the file system is neither missing nor forbidden.
  HttpResponse other = ServeFile(Get(), dir_.Path(std::string(300, 'n') + ".png"));
  // 300 letters and ".png" make 304 bytes, more than the 255 a name may have on the common Linux
  // file systems.
  EXPECT_EQ(other.status, 500);
  EXPECT_EQ(other.body, "500 Internal Server Error");
}

}  // namespace
}  // namespace core::host
