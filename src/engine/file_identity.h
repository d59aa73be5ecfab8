// Which file a path names right now: its device, inode, size and modification time, links
// followed. Two identities that differ mean the path was given another file or the file was
// written to; callers compare one taken before a long step with one taken after it.
// Callable from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "util/error.h"

namespace core::engine {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNanos = 0;  // modification time in nanoseconds since the epoch

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names; the file system's error ("stat <path>: ...") when
// it cannot be examined.
util::Result<FileIdentity> IdentifyFile(const std::string& path);

// The error of a path whose file changed while the process worked on it: it names the path
// and says that the new version was kept.
util::Error ChangedMeanwhileError(const std::string& path);

}  // namespace core::engine
