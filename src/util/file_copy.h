// Copying one file over a destination path: the one copier of the process. The destination is
// replaced safely (util/atomic_write.h): a failed copy never leaves a partial file where a
// whole one stood; an existing destination keeps its permission bits and, where allowed, its
// owner and group; a symbolic link keeps pointing at the replaced file. The source is opened
// with OpenForReading (util/file.h): only a regular file is copied. Timestamps of the source
// are not carried over; the destination gets the time of the copy, or the one the settings
// give. The destination's temporary file is recorded with the TempRecords the caller passes
// (util/temp_record.h). No state; callable from any thread.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "util/atomic_write.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::util {

struct CopySettings {
  // Record the destination's temporary file; must outlive the copy. A reference, so that no
  // caller can leave it out.
  const TempRecords& records;
  // The permission bits of the destination, as `modeRule` says: by default a destination that
  // does not exist yet gets them less the umask, and an existing one keeps its own.
  mode_t newFileMode = 0666;
  ModeRule modeRule = ModeRule::kNewLessUmask;
  // Whether a destination that is a symbolic link has its target replaced, or the link itself.
  LinkRule links = LinkRule::kFollow;
  // Whether a missing folder chain above the destination is created.
  bool makeFolders = false;
  // When set, the destination's modification time (nanoseconds kept), given to the temporary
  // file before it replaces the destination (AtomicFile::SetModifiedTime).
  std::optional<timespec> modifiedTime{};
  // Called when the destination's temporary file cannot be created, with that error.
  std::function<void(const Error&)> onCreateFailed{};
  // Called once the bytes are written, just before the destination is replaced; an error
  // leaves the destination as it was and is returned.
  std::function<Error()> beforeReplace{};
  // Called with the written temporary's descriptor before it is committed, and whether a
  // destination exists (whose mode, owner and group the commit then gives it): the place to
  // give the new file attributes of its own, such as a modification time. An error leaves the
  // destination as it was and is returned.
  std::function<Error(int fd, bool destinationExists)> beforeCommit{};
};

// The first error met: opening the source (then nothing is created), creating the folder,
// creating the temporary file, reading, writing, flushing or renaming. Errors carry the file
// system's text, e.g. "open <path>: No such file or directory".
Error CopyFileWith(const std::string& srcPath, const std::string& dstPath,
                   const CopySettings& settings);

// CopyFileWith that creates the destination's missing folders; a new file gets 0666 less the
// umask.
Error CopyFile(const std::string& srcPath, const std::string& dstPath, const TempRecords& records);

}  // namespace core::util
