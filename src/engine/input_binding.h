// Binding a compression's input to the file that was checked when it was added. The input is
// opened once, and everything the compression makes of it (its temporary link or copy, the
// tools' view of it) comes from that descriptor, so a name swapped after the check (a link to
// a private photo, a FIFO) is never read. Callable from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "util/error.h"

namespace core::engine {

// What was seen at an image's path when it was added: the file reached (through a link when
// `link`), and whose it was.
struct SeenFile {
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  bool link = false;  // the path was a symbolic link to the file
};

// The input of one compression, open for reading.
struct BoundInput {
  platform::UniqueFd fd;
  // The regular file's own path: the input's path, or where its link led when it was opened.
  std::string resolved;
  // What the descriptor holds, in the terms of SeenFile (link as seen at the path).
  SeenFile now;
};

// Opens `path` for a compression. Without `seen` (a file named by a caller, not added first),
// links are followed and any regular file is taken. With `seen`: a path that was a link must
// still be a link to that very file; a path that was not must not be a link now, and may hold
// a new regular file of this user (a photo saved over the old one), which is taken; anything
// else (another account's file where this user's was, a FIFO, a folder) is refused. Errors:
// errorChangedSinceAdded for a refusal, or the file system's error ("open <path>: ...").
// Nothing is opened that could block.
util::Result<BoundInput> OpenBoundInput(const std::string& path, const SeenFile* seen);

}  // namespace core::engine
