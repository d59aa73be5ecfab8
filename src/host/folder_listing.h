// A read-only listing of one folder for the page's folder browser: its sub-folders and the
// files import would take (image names by the import's rule), hidden entries (a leading ".")
// left out, folders first, then by name in byte order. Entries are classified by the type the
// folder reports and a stat of a link's target; no entry is ever opened, so a FIFO or socket
// named like an image can never block the listing (it is simply not listed). A link counts as
// what it points to; links that dangle are left out. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"

namespace core::host {

struct FolderEntry {
  std::string name;  // the entry's own name, bytes as the file system holds them
  std::string path;  // the folder's path joined with the name
  bool dir = false;
  int64_t size = 0;  // bytes of an image file; 0 for a folder
};

enum class FolderError { kNone, kNotAbsolute, kNotFound, kNotFolder, kForbidden, kOther };

struct FolderListing {
  std::string path;    // lexically cleaned
  std::string parent;  // the folder above; empty for "/"
  std::vector<FolderEntry> entries;
  FolderError kind = FolderError::kNone;
  std::string error;  // the text for a failure, naming the path
};

// Lists the folder at `path`, which must be absolute. A path that is not a folder (a file, a
// FIFO) is stat-ed only, never opened.
FolderListing ListFolder(const std::string& path);

}  // namespace core::host
