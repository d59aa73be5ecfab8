#include "util/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "platform/process_start_time.h"
#include "util/log.h"
#include "util/path.h"
#include "util/uuid.h"

namespace core::util {
namespace {

// The file in each private folder that names its owner: "<pid> <start time>".
constexpr const char* kOwnerFile = "owner";
constexpr size_t kUuidBytes = 36;

using platform::UniqueFd;

std::string OwnerText() {
  const int pid = platform::CurrentProcessId();
  return fmt::format("{} {}", pid, platform::ProcessStartTime(pid).value_or(0));
}

// A folder is ours to empty only when it is a folder of this user that nobody else may enter.
bool IsOwnPrivate(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

Error WriteOwner(int dirFd, const std::string& path) {
  UniqueFd fd(
      ::openat(dirFd, kOwnerFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return ErrnoError("open " + path + "/" + kOwnerFile, errno);
  const std::string text = OwnerText();
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return ErrnoError("write " + path + "/" + kOwnerFile, errno);
  }
  return {};
}

// Removes every entry of the open folder `dirFd`, emptying sub-folders first; nothing is
// followed, and only this folder's own entries are touched.
void EmptyFolder(int dirFd, int depth = 0) {
  // Tools make files, not trees; a deeper tree is not ours.
  constexpr int kMaxDepth = 4;
  UniqueFd listFd(::dup(dirFd));
  if (!listFd.valid()) return;
  DIR* dir = ::fdopendir(listFd.get());
  if (dir == nullptr) return;
  listFd.Release();
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || depth >= kMaxDepth) continue;
    if (errno != EISDIR && errno != EPERM) continue;
    UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) continue;
    EmptyFolder(sub.get(), depth + 1);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
}

// Removes `name` from `parentFd` when it is still the folder `device`/`inode`.
void RemoveIfSame(int parentFd, const std::string& name, dev_t device, ino_t inode) {
  struct stat st {};
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (st.st_dev != device || st.st_ino != inode) return;
  ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// Whether the owner file of the open private folder `dirFd` names a process that has ended.
bool OwnerEnded(int dirFd) {
  UniqueFd fd(::openat(dirFd, kOwnerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A folder without an owner is being made right now, or was left by a crash between mkdir
  // and the owner's write; only an old one is taken for stale.
  if (!fd.valid()) {
    struct stat st {};
    constexpr time_t kMakingSeconds = 60;
    return ::fstat(dirFd, &st) == 0 && st.st_mtime + kMakingSeconds < ::time(nullptr);
  }
  char text[64] = {};
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return false;
  int pid = 0;
  uint64_t start = 0;
  const char* end = text + n;
  auto [p1, e1] = std::from_chars(text, end, pid);
  if (e1 != std::errc() || p1 == end || *p1 != ' ') return false;
  auto [p2, e2] = std::from_chars(p1 + 1, end, start);
  if (e2 != std::errc()) return false;
  const std::optional<uint64_t> now = platform::ProcessStartTime(pid);
  return !now || *now != start;
}

}  // namespace

bool IsPrivateFolderName(std::string_view name) {
  if (!name.starts_with(kPrivateFolderPrefix)) return false;
  name.remove_prefix(kPrivateFolderPrefix.size());
  if (name.size() != kUuidBytes) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::unique_ptr<PrivateFolder>> PrivateFolder::Make(const std::string& parent,
                                                           const TempRecords& records) {
  std::unique_ptr<PrivateFolder> f(new PrivateFolder());
  f->parentFd_ = UniqueFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f->parentFd_.valid()) return {nullptr, ErrnoError("open " + parent, errno)};
  // Without records a crashed run's folder is found only here, by its owner file.
  if (!records.Recording()) RemoveStalePrivateFolders(parent);
  f->name_ = std::string(kPrivateFolderPrefix) + NewUuid();
  f->path_ = JoinPath(parent, f->name_);
  // Recorded before it exists, so that no crash leaves it unrecorded.
  f->record_ = records.WriteFolder(f->path_, 0, 0);
  if (::mkdirat(f->parentFd_.get(), f->name_.c_str(), 0700) != 0) {
    return {nullptr, ErrnoError("mkdir " + f->path_, errno)};
  }
  UniqueFd fd(::openat(f->parentFd_.get(), f->name_.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return {nullptr, ErrnoError("open " + f->path_, errno)};
  }
  // The umask may have taken bits away, never added them; anything else is not what mkdir made
  // (another account swapped the name), and is neither used nor emptied.
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) ::fchmod(fd.get(), 0700);
  if (::fstat(fd.get(), &st) != 0 || !IsOwnPrivate(st)) {
    return {nullptr, Error::New(f->path_ + ": not a private folder of this user")};
  }
  f->fd_ = std::move(fd);
  f->device_ = st.st_dev;
  f->inode_ = st.st_ino;
  f->record_ = records.WriteFolder(f->path_, st.st_dev, st.st_ino);
  if (Error err = WriteOwner(f->fd_.get(), f->path_)) return {nullptr, err};
  return {std::move(f), {}};
}

PrivateFolder::~PrivateFolder() {
  if (!fd_.valid()) return;
  EmptyFolder(fd_.get());
  RemoveIfSame(parentFd_.get(), name_, device_, inode_);
}

std::string PrivateFolder::PathOf(std::string_view name) const { return JoinPath(path_, name); }

bool RemovePrivateFolder(const std::string& path, dev_t device, ino_t inode) {
  UniqueFd parentFd(::open(PathDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd.valid()) return errno == ENOENT;
  const std::string name(PathBase(path));
  UniqueFd fd(
      ::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !IsOwnPrivate(st) || (device != 0 && st.st_dev != device) ||
      (inode != 0 && st.st_ino != inode)) {
    LogWarn("left {}: not the private folder this process recorded", path);
    return false;
  }
  EmptyFolder(fd.get());
  RemoveIfSame(parentFd.get(), name, st.st_dev, st.st_ino);
  LogInfo("removed {}, a private folder of an ended process", path);
  return true;
}

int RemoveStalePrivateFolders(const std::string& parent) {
  UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd.valid()) return 0;
  std::vector<std::string> candidates;
  {
    UniqueFd listFd(::dup(parentFd.get()));
    DIR* dir = listFd.valid() ? ::fdopendir(listFd.get()) : nullptr;
    if (dir == nullptr) return 0;
    listFd.Release();
    while (const dirent* entry = ::readdir(dir)) {
      if (IsPrivateFolderName(entry->d_name)) candidates.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  int removed = 0;
  for (const std::string& name : candidates) {
    UniqueFd fd(
        ::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !IsOwnPrivate(st)) continue;
    if (!OwnerEnded(fd.get())) continue;
    EmptyFolder(fd.get());
    RemoveIfSame(parentFd.get(), name, st.st_dev, st.st_ino);
    LogInfo("removed {}, a private folder of an ended process", JoinPath(parent, name));
    ++removed;
  }
  return removed;
}

}  // namespace core::util
