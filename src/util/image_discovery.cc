#include "util/image_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "util/path.h"
#include "util/private_folder.h"

namespace core::util {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImageExtensions[] = {".png", ".jpg", ".jpeg", ".gif"};

// The last element of `path`, trailing separators ignored; "/" for the root, "." for "".
std::string LastElement(std::string path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  return std::string(PathBase(path));
}

fs::file_type TypeOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return fs::file_type::regular;
    case S_IFDIR:
      return fs::file_type::directory;
    case S_IFLNK:
      return fs::file_type::symlink;
    case S_IFIFO:
      return fs::file_type::fifo;
    case S_IFSOCK:
      return fs::file_type::socket;
    case S_IFCHR:
      return fs::file_type::character;
    case S_IFBLK:
      return fs::file_type::block;
    default:
      return fs::file_type::unknown;
  }
}

fs::file_type TypeOfEntry(unsigned char type) {
  switch (type) {
    case DT_REG:
      return fs::file_type::regular;
    case DT_DIR:
      return fs::file_type::directory;
    case DT_LNK:
      return fs::file_type::symlink;
    case DT_UNKNOWN:
      return fs::file_type::none;  // the listing does not say: a stat must
    default:
      return fs::file_type::unknown;  // FIFOs, sockets, devices
  }
}

FileInfo InfoFrom(std::string name, const struct stat& st) {
  FileInfo info;
  info.Name = std::move(name);
  info.Type = TypeOf(st.st_mode);
  info.Mode = static_cast<fs::perms>(st.st_mode & 07777);
  info.Size = info.Type == fs::file_type::regular ? static_cast<int64_t>(st.st_size) : 0;
  info.Device = st.st_dev;
  info.Inode = st.st_ino;
  info.Owner = st.st_uid;
  const auto since =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  info.ModTime = std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
  return info;
}

// One entry of a folder listing, with what the walk needs of it.
struct Entry {
  std::string name;
  bool isDir = false;
  bool unreadable = false;  // an image file whose stat failed: it ends the root
  FileInfo image;           // for an image file: what its one stat read
};

// An image name: a regular file, or a link to one, is an image; anything else is not.
// `type` is the listing's; a link is stated through, anything else as it is.
enum class ImageStat { kImage, kNotImage, kUnreadable };
ImageStat StatImage(int dirFd, const char* name, fs::file_type type, FileInfo& info) {
  struct stat st {};
  const bool follow = type == fs::file_type::symlink;
  if (fstatat(dirFd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return follow ? ImageStat::kNotImage : ImageStat::kUnreadable;
  }
  if (!S_ISREG(st.st_mode)) return ImageStat::kNotImage;
  info = InfoFrom(name, st);
  info.Link = follow;
  return ImageStat::kImage;
}

// The folders and image files of folder `path`, sorted by name bytes; the errno when the
// folder cannot be listed, else 0.
int ListFolder(const std::string& path, std::vector<Entry>& entries) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return errno;
  struct Closer {
    DIR* dir;
    ~Closer() { closedir(dir); }
  } closer{dir};
  const int fd = dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    fs::file_type type = TypeOfEntry(e->d_type);
    const bool image = IsImageName(name);
    if (type == fs::file_type::none) {
      struct stat st {};
      if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!image) continue;  // a name that is not an image's is passed over unread
        entries.push_back({std::string(name), false, true, {}});
        continue;
      }
      type = TypeOf(st.st_mode);
    }
    if (type == fs::file_type::directory) {
      if (IsPrivateFolderName(name)) continue;
      entries.push_back({std::string(name), true, false, {}});
    } else if (image && (type == fs::file_type::regular || type == fs::file_type::symlink)) {
      Entry entry{std::string(name), false, false, {}};
      switch (StatImage(fd, e->d_name, type, entry.image)) {
        case ImageStat::kImage:
          break;
        case ImageStat::kNotImage:
          continue;
        case ImageStat::kUnreadable:
          entry.unreadable = true;
          break;
      }
      entries.push_back(std::move(entry));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });  // unsigned bytes
  return 0;
}

// `name` inside the cleaned folder path `folder`, itself clean.
std::string Child(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  if (folder == "/") return folder + name;
  std::string child;
  child.reserve(folder.size() + 1 + name.size());
  child.append(folder).append(1, '/').append(name);
  return child;
}

enum class Walk { kGoOn, kEndRoot, kStop };

struct Callbacks {
  const ImageFound& found;
  const FolderSkipped& skipped;
};

// A folder that cannot be listed is passed over, not the end of its root: one folder too deep
// for a path or closed to the user would otherwise hide every image after it.
Walk WalkFolder(const std::string& folder, const Callbacks& to) {
  std::vector<Entry> entries;
  if (const int err = ListFolder(folder, entries); err != 0) {
    if (to.skipped) to.skipped(folder, std::strerror(err));
    return Walk::kGoOn;
  }
  for (Entry& entry : entries) {
    if (entry.unreadable) return Walk::kEndRoot;
    std::string child = Child(folder, entry.name);
    if (entry.isDir) {
      if (Walk w = WalkFolder(child, to); w != Walk::kGoOn) return w;
      continue;
    }
    if (!to.found(PathFileInfo{std::move(child), std::move(entry.image)})) return Walk::kStop;
  }
  return Walk::kGoOn;
}

// A root as passed: a folder is walked, an image file handed on with its path as given.
Walk WalkRoot(const std::string& root, const Callbacks& to) {
  struct stat st {};
  if (lstat(root.c_str(), &st) != 0) return Walk::kEndRoot;
  if (S_ISDIR(st.st_mode)) return WalkFolder(CleanPath(root), to);
  const std::string name = LastElement(root);
  if (!IsImageName(name)) return Walk::kGoOn;
  const bool link = S_ISLNK(st.st_mode);
  if (link && stat(root.c_str(), &st) != 0) return Walk::kGoOn;
  if (!S_ISREG(st.st_mode)) return Walk::kGoOn;
  FileInfo info = InfoFrom(name, st);
  info.Link = link;
  return to.found(PathFileInfo{root, std::move(info)}) ? Walk::kGoOn : Walk::kStop;
}

}  // namespace

bool IsImageName(std::string_view path) {
  const std::string_view ext = PathExtension(path);
  auto sameIgnoringCase = [ext](std::string_view known) {
    return std::equal(ext.begin(), ext.end(), known.begin(), known.end(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  };
  return std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions), sameIgnoringCase);
}

void GrepImages(const std::vector<std::string>& paths, const ImageFound& found,
                const FolderSkipped& skipped) {
  const Callbacks to{found, skipped};
  for (const std::string& root : paths) {
    if (WalkRoot(root, to) == Walk::kStop) return;
  }
}

}  // namespace core::util
