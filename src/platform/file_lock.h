// An advisory lock on a file, honoured by every process (and every open of the file within one
// process) that asks for it through this class: while one holder has it, another Acquire of the
// same path waits. Nothing stops a process that does not ask. The lock file is created when
// missing and deleted by its holder on release, so lock files do not pile up. That is safe
// because a holder deletes the path only while it names the file it locked, and an Acquire
// that wakes up on a file which is no longer at the path (its holder deleted it meanwhile)
// starts over on whatever is there now: two holders never lock different files of one path.
// A FileLock belongs to one thread at a time; Acquire may be called from any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace core::platform {

class FileLock {
 public:
  FileLock() = default;  // holds nothing
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases the lock

  // Opens `path` (created with `mode` less the umask when missing; its folder must exist) and
  // waits until this open holds the exclusive lock. On failure the result holds nothing and
  // error() is the errno.
  static FileLock Acquire(const std::string& path, mode_t mode = 0666);
  // Like Acquire, but returns at once; EWOULDBLOCK when another holder has the lock.
  static FileLock TryAcquire(const std::string& path);

  // Deletes the lock file and releases the lock; afterwards nothing is held. Also done by the
  // destructor and by assigning over a held lock.
  void Release();

  bool held() const { return fd_.valid(); }
  int error() const { return error_; }

 private:
  static FileLock Lock(const std::string& path, bool wait, mode_t mode);
  UniqueFd fd_;
  int error_ = 0;
  std::string path_;
};

}  // namespace core::platform
