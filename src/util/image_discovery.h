// Discovery of image files under a list of files and folders. Each file whose name ends in
// .png, .jpg, .jpeg or .gif (any case) is handed over on a rendezvous channel, one record at a
// time, depth first and in ascending byte order of names; the content is not looked at.
// Runs on the caller's thread (the import's discovery task); shares nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/channel.h"

namespace core::util {

// What the walk read about a file.
struct FileInfo {
  std::string Name;  // the last path element
  int64_t Size = 0;
  std::filesystem::file_time_type ModTime{};
  std::filesystem::perms Mode = std::filesystem::perms::none;
  std::filesystem::file_type Type = std::filesystem::file_type::none;

  bool IsDir() const { return Type == std::filesystem::file_type::directory; }
};

// One image file found. For a root that is itself a file, Path is the root as passed; below a
// folder root it is the root joined with the names below it and lexically cleaned.
struct PathFileInfo {
  std::string Path;
  ::core::util::FileInfo FileInfo;
};

// Walks `paths` in order and puts a record for every image file on `ch`, each put waiting for
// its take. Symbolic links are never followed into folders; a link to a regular file with an
// image name is handed on with the size and times of the file it points to, and links that
// dangle or point elsewhere are passed over. When a root, an entry or a folder listing cannot
// be read, the rest of that root is skipped and the walk goes on with the next root. Reports
// no error, does not close `ch`, and returns early only when `ch` is closed.
void GrepImagesChan(Channel<PathFileInfo>& ch, const std::vector<std::string>& paths);

// Whether the last element of `path` has an image name (.png, .jpg, .jpeg or .gif, any case):
// the rule of the walk, for every other place that offers files to import.
bool IsImageName(const std::string& path);

namespace internal {

// The part of the last path element from its last "." on; empty without a ".".
std::string Ext(const std::string& path);

}  // namespace internal

}  // namespace core::util
