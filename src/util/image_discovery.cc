#include "util/image_discovery.h"

#include <algorithm>
#include <system_error>

#include "util/clean_path.h"
#include "util/string_in_slice.h"

namespace core::util {

namespace fs = std::filesystem;

namespace internal {

std::string Ext(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return "";
}

}  // namespace internal

namespace {

constexpr std::string_view kImageExtensions[] = {".png", ".jpg", ".jpeg", ".gif"};

// The last element of `path`, trailing separators ignored; "/" for the root, "." for "".
std::string LastElement(std::string path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Information of `path` itself (a link is not followed); false when it cannot be read.
bool InfoOf(const std::string& path, bool follow, FileInfo& info) {
  std::error_code ec;
  fs::file_status st = follow ? fs::status(path, ec) : fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return false;
  info.Name = LastElement(path);
  info.Type = st.type();
  info.Mode = st.permissions();
  info.Size = 0;
  if (st.type() == fs::file_type::regular) {
    uintmax_t size = fs::file_size(path, ec);
    if (ec) return false;
    info.Size = static_cast<int64_t>(size);
  }
  if (st.type() != fs::file_type::symlink) {
    info.ModTime = fs::last_write_time(path, ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace

bool IsImageName(const std::string& path) {
  std::string ext = internal::Ext(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return StringInSlice(ext, std::span<const std::string_view>(kImageExtensions));
}

namespace {

enum class Walk { kGoOn, kEndRoot, kStop };

// Hands on one visited entry when it is an image file.
Walk Visit(Channel<PathFileInfo>& ch, const std::string& path, const FileInfo& info) {
  if (info.IsDir() || !IsImageName(path)) return Walk::kGoOn;
  FileInfo handed = info;
  if (info.Type == fs::file_type::symlink) {
    // A link counts with the file it points to, so its size is the image's; anything but a
    // regular file behind it is not an image.
    FileInfo target;
    if (!InfoOf(path, /*follow=*/true, target) || target.Type != fs::file_type::regular) {
      return Walk::kGoOn;
    }
    target.Name = info.Name;
    handed = target;
  }
  if (!ch.Put(PathFileInfo{path, std::move(handed)})) return Walk::kStop;
  return Walk::kGoOn;
}

Walk WalkTree(Channel<PathFileInfo>& ch, const std::string& path, const FileInfo& info) {
  if (Walk w = Visit(ch, path, info); w != Walk::kGoOn) return w;
  if (!info.IsDir()) return Walk::kGoOn;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return Walk::kEndRoot;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return Walk::kEndRoot;
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned
  for (const std::string& name : names) {
    std::string child = CleanPath(path + "/" + name);
    FileInfo childInfo;
    if (!InfoOf(child, /*follow=*/false, childInfo)) return Walk::kEndRoot;
    if (Walk w = WalkTree(ch, child, childInfo); w != Walk::kGoOn) return w;
  }
  return Walk::kGoOn;
}

}  // namespace

void GrepImagesChan(Channel<PathFileInfo>& ch, const std::vector<std::string>& paths) {
  for (const std::string& root : paths) {
    FileInfo info;
    if (!InfoOf(root, /*follow=*/false, info)) continue;
    if (WalkTree(ch, root, info) == Walk::kStop) return;
  }
}

}  // namespace core::util
