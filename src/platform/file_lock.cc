#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace core::platform {

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor of the open releases the lock
}

FileLock FileLock::Acquire(const std::string& path) { return Lock(path, true); }

FileLock FileLock::TryAcquire(const std::string& path) { return Lock(path, false); }

FileLock FileLock::Lock(const std::string& path, bool wait) {
  FileLock result;
  // Close on exec: a tool started meanwhile must not inherit the descriptor and hold the lock
  // for as long as it runs.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    result.error_ = errno;
    return result;
  }
  int rc;
  do {
    rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    result.error_ = errno;
    ::close(fd);
    return result;
  }
  result.fd_ = fd;
  return result;
}

}  // namespace core::platform
