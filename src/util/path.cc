/*
 * Works on paths as text: CleanPath reduces a path to its shortest equivalent spelling, and
 * JoinPath and AbsolutePath both end in it. PathDir, PathBase and PathExtension only cut at the
 * last "/" or "." and do no cleaning. Since ".." is resolved without asking the file system,
 * "link/.." disappears even where link is a symbolic link.
 */
#include "util/path.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace core::util {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." already kept cannot be cancelled by another one. "a/../../b" pushes a, pops it,
      // keeps the second ".." and gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A relative path whose elements all cancel, such as "a/..", ends up here.
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Without this case "" and "x" would be joined as "/x", turning a relative path into a rooted
  // one.
  if (a.empty()) return b.empty() ? "" : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

util::Result<std::string> AbsolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return {CleanPath(path), {}};
  std::string cwd(256, '\0');
  // ERANGE means the buffer is too small, so it doubles until the folder fits; other errors end
  // the loop.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return {"", util::ErrnoError("getcwd", errno)};
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return {JoinPath(cwd, path), {}};
}

std::string PathDir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The result views the caller's text, so it must not outlive it.
std::string_view PathBase(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view PathExtension(std::string_view path) {
  const std::string_view base = PathBase(path);
  const size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

}  // namespace core::util
