// Which file a path names right now: its device, inode, size, modification and status-change
// times, links followed; and the attributes a restore gives a file back. Two identities that
// differ mean the path was given another file or the file was written to; callers compare one
// taken before a long step with one taken after it. Callable from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "util/error.h"

namespace core::engine {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNanos = 0;  // modification time in nanoseconds since the epoch
  int64_t ctimeNanos = 0;  // status-change time in nanoseconds since the epoch

  // The same file with the same content: device, inode, size and modification time. The
  // status-change time is carried, not compared: a link made to the file, a change of its
  // mode or owner, even the rename that commits it move it without touching the content.
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mtimeNanos == b.mtimeNanos;
  }
};

// What a file that is put back, or made again, takes over from the one it stands for.
struct FileAttributes {
  uint32_t mode = 0;  // the permission bits (07777)
  uint32_t gid = 0;
  int64_t mtimeNanos = 0;

  bool operator==(const FileAttributes&) const = default;
};

// The modification time of `attributes` as a timespec (nanoseconds in [0, 1e9), also before
// 1970).
timespec ModifiedTimeOf(const FileAttributes& attributes);

// A file's identity and attributes, from one stat.
struct FileStat {
  FileIdentity identity;
  FileAttributes attributes;
};

// The identity of the file `path` names; the file system's error ("stat <path>: ...") when
// it cannot be examined.
util::Result<FileIdentity> IdentifyFile(const std::string& path);
// IdentifyFile with the file's attributes; the same error.
util::Result<FileStat> StatFile(const std::string& path);

// The error of a path whose file changed while the process worked on it: it names the path
// and says that the new version was kept.
util::Error ChangedMeanwhileError(const std::string& path);

}  // namespace core::engine
