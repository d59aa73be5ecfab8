#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace core::platform {
namespace {

// Whether `path` still names the file open on `fd`. False when the path is gone or names
// another file: a holder released the lock and deleted the file while this open waited.
bool PathNamesOpenFile(int fd, const std::string& path) {
  struct stat open {};
  struct stat named {};
  if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::move(other.fd_)), error_(other.error_), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::move(other.fd_);
    error_ = other.error_;
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (!fd_.valid()) return;
  // The path still names our file (nobody deletes it but a holder), so deleting it first and
  // closing after keeps a waiter from taking a lock on a file that is about to go.
  ::unlink(path_.c_str());
  fd_.Reset();  // closing the last descriptor of the open releases the lock
}

FileLock FileLock::Acquire(const std::string& path, mode_t mode) { return Lock(path, true, mode); }

FileLock FileLock::TryAcquire(const std::string& path) { return Lock(path, false, 0666); }

FileLock FileLock::Lock(const std::string& path, bool wait, mode_t mode) {
  FileLock result;
  for (;;) {
    // Close on exec: a tool started meanwhile must not inherit the descriptor and hold the
    // lock for as long as it runs.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
    if (!fd.valid()) {
      result.error_ = errno;
      return result;
    }
    int rc;
    do {
      rc = ::flock(fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      result.error_ = errno;
      return result;
    }
    if (PathNamesOpenFile(fd.get(), path)) {
      result.fd_ = std::move(fd);
      result.path_ = path;
      return result;
    }
    // Each round starts after another holder released the path, so the loop ends once the
    // holders that were ahead of this one are done. The descriptor closes here.
  }
}

}  // namespace core::platform
