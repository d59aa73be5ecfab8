// What tells one version of a file from another without reading it: the file it is (device and
// inode) and its size and modification time. A replacement by rename gives a new inode; an
// edit in place changes the time. Links are followed. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace core::platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;  // nanoseconds since the epoch

  bool operator==(const FileIdentity&) const = default;
};

// Reads the identity of `path` into `*out`; returns 0, or the errno (ENOENT when missing).
int IdentifyFile(const std::string& path, FileIdentity* out);

}  // namespace core::platform
