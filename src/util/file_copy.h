// CopyFile: copies one file over a destination path, creating the destination's folder chain
// when it is missing. The destination is replaced safely (util/atomic_write.h): a failed copy
// never leaves a partial file where a whole one stood; an existing destination keeps its
// permission bits and, where allowed, its owner and group; a symbolic link keeps pointing at
// the replaced file. Timestamps of the source are not carried over. No state; callable from
// any thread.
#pragma once

#include <string>

#include "util/error.h"

namespace core::util {

// The first error met: opening the source (then nothing is created), creating the folder,
// creating the temporary file, reading, writing, flushing or renaming. Errors carry the file
// system's text, e.g. "open <path>: No such file or directory".
Error CopyFile(const std::string& srcPath, const std::string& dstPath);

}  // namespace core::util
