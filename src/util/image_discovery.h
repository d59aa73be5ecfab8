// Discovery of image files under a list of files and folders. Each regular file whose name
// ends in .png, .jpg, .jpeg or .gif (any case) is handed to a callback on the caller's thread,
// one record at a time, depth first and in ascending byte order of names; the content is not
// looked at. The walk reads each folder once and takes the type of an entry from the listing:
// it stats image files only, one call each, and nothing else. Shares nothing between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core::util {

// What the walk read about a file.
struct FileInfo {
  std::string Name;  // the last path element
  int64_t Size = 0;
  std::filesystem::file_time_type ModTime{};
  std::filesystem::perms Mode = std::filesystem::perms::none;
  std::filesystem::file_type Type = std::filesystem::file_type::none;
  // Which file it is, and whose: the file reached, for a link. A compression checks that its
  // input is still this file.
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint32_t Owner = 0;
  bool Link = false;  // the name was a symbolic link to the file

  bool IsDir() const { return Type == std::filesystem::file_type::directory; }
};

// One image file found. For a root that is itself a file, Path is the root as passed; below a
// folder root it is the root joined with the names below it and lexically cleaned.
struct PathFileInfo {
  std::string Path;
  ::core::util::FileInfo FileInfo;
};

// Receives each record; returning false ends the walk.
using ImageFound = std::function<bool(PathFileInfo&& record)>;
// Told of a folder the walk cannot enter (its path as the walk formed it, and the system's
// reason: too deep for a path, no permission, gone), once per folder and walk.
using FolderSkipped = std::function<void(const std::string& folder, const std::string& reason)>;

// Walks `paths` in order and calls `found` for every image file. Symbolic links are never
// followed into folders; a link to a regular file with an image name is handed on with the
// size and times of the file it points to, and links that dangle or point elsewhere are
// passed over, as are FIFOs, sockets and devices with image names (nothing is ever opened),
// and the private folders compressions make in shared folders (util/private_folder.h).
// A folder that cannot be listed is handed to `skipped` (when given) and passed over; the
// walk goes on with the rest of its root. When a root or an image file cannot be read, the
// rest of that root is skipped and the walk goes on with the next root. Reports no error.
void GrepImages(const std::vector<std::string>& paths, const ImageFound& found,
                const FolderSkipped& skipped = {});

// Whether the last element of `path` has an image name (.png, .jpg, .jpeg or .gif, any case):
// the rule of the walk, for every other place that offers files to import.
bool IsImageName(std::string_view path);

}  // namespace core::util
