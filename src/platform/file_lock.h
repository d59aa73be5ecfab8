// An advisory lock on a file, honoured by every process (and every open of the file within one
// process) that asks for it the same way: while one holder has it, another Acquire of the same
// file waits. Nothing stops a process that does not ask. The lock file is created when missing
// and stays on disk after release (removing it would let two holders lock different files).
// A FileLock belongs to one thread at a time; Acquire may be called from any thread.
#pragma once

#include <string>

namespace core::platform {

class FileLock {
 public:
  FileLock() = default;  // holds nothing
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases the lock

  // Opens `path` (created with mode 0666 less the umask when missing; its folder must exist)
  // and waits until this open holds the exclusive lock. On failure the result holds nothing and
  // error() is the errno.
  static FileLock Acquire(const std::string& path);
  // Like Acquire, but returns at once; EWOULDBLOCK when another holder has the lock.
  static FileLock TryAcquire(const std::string& path);

  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  static FileLock Lock(const std::string& path, bool wait);
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace core::platform
