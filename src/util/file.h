// Files read and written whole, and the one way this process opens a file it only reads.
// Every file a user names (an image to decode, detect, compress, copy, show or serve) is opened
// through OpenForReading, so a FIFO, socket or device named like an image is refused at once
// instead of blocking the thread that opened it. Errors carry the path and the file system's
// text: "open <path>: <reason>", "read <path>: ...", "write <path>: ...". Callable from any
// thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "util/bytes.h"
#include "util/error.h"

namespace core::util {

using platform::UniqueFd;

// Opens the file that `path` names (links followed) for reading, close-on-exec. Anything but a
// regular file is refused without waiting for a writer: "open <path>: not a regular file".
// When `errorNumber` is given, a failure sets it to the errno met, or to 0 for a file that
// exists but is not regular.
Result<UniqueFd> OpenForReading(const std::string& path, int* errorNumber = nullptr);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// OpenForReading as a stdio stream, for the C libraries that read through FILE*.
Result<FilePtr> OpenStreamForReading(const std::string& path);

// The whole content of the regular file at `path`.
Result<Bytes> ReadWholeFile(const std::string& path);

// Writes all of `bytes` to `fd`, retrying short writes; `path` names the file in errors.
Error WriteAll(int fd, std::span<const uint8_t> bytes, const std::string& path);

// Writes `bytes` as the whole content of a new file `path` with `mode` less the umask: a file
// already at `path` is removed first, and the new one is created exclusively and never
// through a link, so a name another account planted is never written through. Not atomic: for
// files only this process uses (temporary and trial outputs); a file that replaces another
// goes through util/atomic_write.h.
Error WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, mode_t mode = 0600);

// The process's umask, read without changing it: files the process makes as a user's get
// their bits less it. Children get a narrower one of their own, never the process.
mode_t ProcessUmask();

// Removes the file at `path` when there is one; a failure is of no interest to the caller.
void RemoveQuietly(const std::string& path);

// The size in bytes of the file at `path` (links followed); 0 and the file system's error
// ("<path>: No such file or directory") when it cannot be examined.
Result<int64_t> getFileSize(const std::string& path);

}  // namespace core::util
