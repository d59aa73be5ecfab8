/*
 * Moves whole files between disk and memory through POSIX descriptors, looping because one read or
 * write may transfer less than asked.
 */
#include "imaging/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace core::imaging {

util::Result<std::vector<uint8_t>> ReadFileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, util::ErrnoError("open " + path, errno)};
  std::vector<uint8_t> bytes;
  struct stat st {};
  // The size is only a hint that saves regrowth: the loop reads until end of file, so a failed
  // fstat or a size of 0 still gives the full content.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the code from read is kept first.
      const int e = errno;
      ::close(fd);
      return {{}, util::ErrnoError("read " + path, e)};
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return {std::move(bytes), {}};
}

util::Error WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return util::ErrnoError("open " + path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return util::ErrnoError("write " + path, e);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a delayed write failure only at close, so its result counts here.
  if (::close(fd) != 0) return util::ErrnoError("close " + path, errno);
  return {};
}

}  // namespace core::imaging
