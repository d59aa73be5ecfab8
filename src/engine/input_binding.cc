#include "engine/input_binding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "engine/error_kinds.h"

namespace core::engine {
namespace {

// The path a descriptor was opened at, as the kernel names it now.
std::string PathOfDescriptor(int fd, const std::string& fallback) {
  std::string buf(PATH_MAX, '\0');
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
  if (n <= 0 || buf[0] != '/') return fallback;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// Whether what was opened may stand for what was seen.
bool Acceptable(const struct stat& st, const SeenFile& seen) {
  const bool same = st.st_dev == seen.device && st.st_ino == seen.inode;
  if (seen.link) return same;
  if (same) return true;
  // A new file at the path counts as the user's edit only when it is the user's own.
  return st.st_uid == ::geteuid();
}

}  // namespace

util::Result<BoundInput> OpenBoundInput(const std::string& path, const SeenFile* seen) {
  BoundInput bound;
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (seen != nullptr) {
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) != 0) return {{}, util::ErrnoError("open " + path, errno)};
    if (S_ISLNK(lst.st_mode) != seen->link) return {{}, errorChangedSinceAdded};
    bound.now.link = seen->link;
    if (!seen->link) flags |= O_NOFOLLOW;
  }
  bound.fd = platform::UniqueFd(::open(path.c_str(), flags));
  if (!bound.fd.valid()) {
    if (errno == ELOOP && seen != nullptr) return {{}, errorChangedSinceAdded};
    return {{}, util::ErrnoError("open " + path, errno)};
  }
  struct stat st {};
  if (::fstat(bound.fd.get(), &st) != 0) return {{}, util::ErrnoError("stat " + path, errno)};
  if (!S_ISREG(st.st_mode)) {
    if (seen != nullptr) return {{}, errorChangedSinceAdded};
    return {{}, util::Error::New("open " + path + ": not a regular file")};
  }
  if (seen != nullptr && !Acceptable(st, *seen)) return {{}, errorChangedSinceAdded};
  // Reading from here on must wait for data as any read of a file does.
  ::fcntl(bound.fd.get(), F_SETFL, ::fcntl(bound.fd.get(), F_GETFL) & ~O_NONBLOCK);
  bound.now.device = st.st_dev;
  bound.now.inode = st.st_ino;
  bound.now.owner = st.st_uid;
  bound.resolved =
      bound.now.link || seen == nullptr ? PathOfDescriptor(bound.fd.get(), path) : path;
  return {std::move(bound), {}};
}

}  // namespace core::engine
