/*
 * Builds plain-text answers and measures or gathers a file body, in which each part gives its text
 * first and then its range of the file.
 */
#include "host/http_types.h"

#include <unistd.h>

#include <cerrno>

namespace core::host {

HttpResponse PlainText(int status, std::string body) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

int64_t FileBody::Size() const {
  int64_t size = 0;
  for (const Part& part : parts_) size += static_cast<int64_t>(part.text.size()) + part.length;
  return size;
}

std::string BodyBytes(const HttpResponse& response) {
  if (!response.file) return response.body;
  std::string bytes;
  for (const FileBody::Part& part : response.file->parts()) {
    bytes += part.text;
    std::string piece(static_cast<size_t>(part.length), '\0');
    int64_t done = 0;
    while (done < part.length) {
      const ssize_t n = ::pread(response.file->fd(), piece.data() + done,
                                static_cast<size_t>(part.length - done), part.offset + done);
      if (n < 0 && errno == EINTR) continue;
      // An early end of file and a read error both end the part here, which then keeps just the
      // `done` bytes read.
      if (n <= 0) break;
      done += n;
    }
    bytes.append(piece, 0, static_cast<size_t>(done));
  }
  return bytes;
}

}  // namespace core::host
