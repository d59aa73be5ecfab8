#include "task/cache_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "imaging/intermediate_file.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/path.h"

namespace core::task {

using platform::UniqueFd;

struct CacheAccess::Known {
  util::Mutex mu;
  // Device and inode of the folders read through and found to be the cache's, with the modes
  // the cache gives them; another folder put in the place of one is read through anew.
  std::set<std::pair<dev_t, ino_t>> folders GUARDED_BY(mu);
};

namespace {

// A path holds at most 4096 bytes, so its key at most 5462: 22 levels. Deeper is not ours.
constexpr int kMaxKeyLevels = 24;
// Levels made while another holder deletes them: each round follows a deletion.
constexpr int kMaxMakeAttempts = 1000;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool AllKeyChars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsKeyChar);
}

// The last level of a key: its alphabet with up to two "=" of padding at the end.
bool IsKeyFileName(std::string_view name) {
  if (name.size() > kMaxCacheNameBytes) return false;
  const size_t padding = name.size() - std::min(name.find('='), name.size());
  if (padding > 2 || name.find_first_not_of('=', name.size() - padding) != std::string_view::npos) {
    return false;
  }
  return AllKeyChars(name.substr(0, name.size() - padding));
}

std::string OwnerError(const std::string& shown) {
  return "cache folder " + shown + " belongs to another account; not used";
}

// What reading a folder through found.
struct Survey {
  std::string foreign;  // the first entry the cache did not make, as a path below the folder
  bool loose = false;   // some folder is not 0700 or some file is not 0600
  int error = 0;        // errno of a folder that could not be read
};

// Reads the cache folder `folder` open on `fd` through, with its key levels; stops at the first
// entry the cache did not make. `below`: the path of `fd` below the cache folder, for reports.
void SurveyFolder(int fd, std::string_view folder, const std::string& below, int depth,
                  Survey* out) {
  UniqueFd copy(::dup(fd));
  DIR* dir = copy.valid() ? ::fdopendir(copy.get()) : nullptr;
  if (dir == nullptr) {
    out->error = errno;
    return;
  }
  copy.Release();  // closed with the stream
  const uid_t self = ::geteuid();
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = below.empty() ? std::string(name) : below + "/" + std::string(name);
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile by a holder of ours
      out->error = errno;
      break;
    }
    const bool isFolder = S_ISDIR(st.st_mode);
    // A second link of a file would let a change here reach a file elsewhere.
    const bool plain = isFolder || (S_ISREG(st.st_mode) && st.st_nlink == 1);
    if (!plain || st.st_uid != self || !IsCacheEntryName(folder, name, isFolder) ||
        (isFolder && depth >= kMaxKeyLevels)) {
      out->foreign = path;
      break;
    }
    if ((st.st_mode & 07777) != (isFolder ? kCacheFolderMode : kCacheFileMode)) out->loose = true;
    if (!isFolder) continue;
    UniqueFd sub(::openat(fd, entry->d_name, kOpenFolder));
    if (!sub.valid() && errno == ENOENT) continue;  // a key level emptied and removed meanwhile
    if (!sub.valid()) {
      out->error = errno;
      break;
    }
    SurveyFolder(sub.get(), folder, path, depth + 1, out);
    if (!out->foreign.empty() || out->error != 0) break;
  }
  ::closedir(dir);
}

// Gives the folder open on `fd` and everything below it the cache's modes. Folders first, so
// that once a folder is 0700 no other account can add to it or swap its entries.
int Tighten(int fd) {
  if (::fchmod(fd, kCacheFolderMode) != 0) return errno;
  UniqueFd copy(::dup(fd));
  DIR* dir = copy.valid() ? ::fdopendir(copy.get()) : nullptr;
  if (dir == nullptr) return errno;
  copy.Release();
  ::rewinddir(dir);
  int result = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(fd, entry->d_name, kOpenFolder));
      result = sub.valid() ? Tighten(sub.get()) : errno;
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 07777) != kCacheFileMode &&
               ::fchmodat(fd, entry->d_name, kCacheFileMode, 0) != 0) {
      result = errno;
    }
    if (result != 0) break;
  }
  ::closedir(dir);
  return result;
}

// Opens `name` in the folder open on `parent` as a folder, without following a link.
// `*errorNumber` is ELOOP for a link and ENOTDIR for anything else that is not a folder.
UniqueFd OpenFolderAt(int parent, const char* name, int* errorNumber) {
  UniqueFd fd(::openat(parent, name, kOpenFolder));
  if (fd.valid()) return fd;
  *errorNumber = errno;
  if (*errorNumber == ELOOP || *errorNumber == ENOTDIR) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *errorNumber = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    }
  }
  return fd;
}

}  // namespace

bool IsCacheEntryName(std::string_view folder, std::string_view name, bool isFolder) {
  if (folder == util::kTempRecordFolder) return !isFolder && util::IsTempRecordName(name);
  if (folder == util::kScratchFolder) return !isFolder && imaging::IsIntermediateName(name);
  if (isFolder) return name.size() == kMaxCacheNameBytes && AllKeyChars(name);
  return IsKeyFileName(name) || util::IsAtomicTempName(name);
}

CacheAccess::Memory CacheAccess::NewMemory() { return std::make_shared<Known>(); }

CacheAccess::CacheAccess(std::string cacheDir, Memory memory)
    : cacheDir_(std::move(cacheDir)), known_(std::move(memory)) {}

std::string CacheAccess::shown(std::string_view folder) const {
  const std::string path = util::JoinPath(cacheDir_, folder);
  auto absolute = util::AbsolutePath(path);
  return absolute.err ? path : absolute.value;
}

util::Error CacheAccess::CheckOwner() const {
  if (cacheDir_.empty()) return {};
  struct stat st {};
  if (::stat(cacheDir_.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return {};
  return util::Error::New(
      fmt::format("cache folder {} belongs to another account (uid {})", shown(""), st.st_uid));
}

std::vector<util::Error> CacheAccess::CheckExisting() const {
  std::vector<util::Error> refused;
  for (std::string_view folder : kCacheFolders) {
    // Without a cache folder given there are no locks, records of temporaries or scratch
    // folder: a "lock", "temp" or "scratch" folder in the working folder is none of the
    // cache's business.
    if (cacheDir_.empty() && (folder == kLockFolder || folder == util::kTempRecordFolder ||
                              folder == util::kScratchFolder)) {
      continue;
    }
    auto [fd, err] = Open(folder, Missing::kLeave);
    if (err) refused.push_back(err);
  }
  return refused;
}

util::Result<UniqueFd> CacheAccess::openCacheRoot(Missing missing) const {
  const std::string root = cacheDir_.empty() ? "." : cacheDir_;
  // The cache folder itself may be reached through links (a home folder moved elsewhere);
  // its own folders below it never are.
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT && missing == Missing::kMake && !cacheDir_.empty()) {
    // Every folder made on the way is the cache's own: 0700.
    fd.Reset(::open(root.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string clean = util::CleanPath(root);
    for (size_t at = 0; fd.valid() && at < clean.size();) {
      size_t slash = std::min(clean.find('/', at), clean.size());
      const std::string name = clean.substr(at, slash - at);
      at = slash + 1;
      if (name.empty()) continue;
      const bool made = ::mkdirat(fd.get(), name.c_str(), kCacheFolderMode) == 0;
      if (!made && errno != EEXIST) {
        return {UniqueFd(), util::ErrnoError("mkdir " + shown(""), errno)};
      }
      if (made) ::fchmodat(fd.get(), name.c_str(), kCacheFolderMode, 0);
      fd.Reset(::openat(fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
  }
  if (!fd.valid()) {
    if (errno == ENOENT && missing == Missing::kLeave) return {};
    const char* what = missing == Missing::kMake ? "mkdir " : "open ";
    return {UniqueFd(), util::ErrnoError(what + shown(""), errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return {UniqueFd(), util::ErrnoError("stat " + shown(""), errno)};
  if (!cacheDir_.empty() && st.st_uid != ::geteuid()) {
    return {UniqueFd(), util::Error::New(OwnerError(shown("")))};
  }
  return {std::move(fd), {}};
}

util::Result<UniqueFd> CacheAccess::Open(std::string_view folder, Missing missing) const {
  auto [root, rootErr] = openCacheRoot(missing);
  if (rootErr || !root.valid()) return {UniqueFd(), rootErr};
  const std::string name(folder);
  const std::string path = shown(folder);
  UniqueFd fd;
  bool made = false;
  for (int attempt = 0; !fd.valid(); ++attempt) {
    int e = 0;
    fd = OpenFolderAt(root.get(), name.c_str(), &e);
    if (fd.valid()) break;
    if (e == ELOOP) {
      return {UniqueFd(),
              util::Error::New("cache folder " + path + " is a symbolic link; not used")};
    }
    if (e == ENOTDIR) {
      return {UniqueFd(), util::Error::New("cache folder " + path + " is not a folder; not used")};
    }
    if (e != ENOENT || attempt == kMaxMakeAttempts) {
      return {UniqueFd(), util::ErrnoError("open " + path, e)};
    }
    if (missing == Missing::kLeave) return {};
    made = ::mkdirat(root.get(), name.c_str(), kCacheFolderMode) == 0;
    if (!made && errno != EEXIST) return {UniqueFd(), util::ErrnoError("mkdir " + path, errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {UniqueFd(), util::ErrnoError("stat " + path, errno)};
  if (st.st_uid != ::geteuid()) return {UniqueFd(), util::Error::New(OwnerError(path))};
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  // Made just now, so empty: only its mode may lack what the umask took.
  if (made && ::fchmod(fd.get(), kCacheFolderMode) == 0) st.st_mode = S_IFDIR | kCacheFolderMode;
  if ((st.st_mode & 07777) == kCacheFolderMode) {
    util::MutexLock lock(&known_->mu);
    if (known_->folders.contains(id)) return {std::move(fd), {}};
  }
  // Read through twice around the tightening: an entry that another account slipped in before
  // the folders were closed to it is found by the second reading.
  for (int reading = 0; reading < 2; ++reading) {
    Survey survey;
    SurveyFolder(fd.get(), folder, "", 0, &survey);
    if (!survey.foreign.empty()) {
      return {UniqueFd(), util::Error::New(fmt::format(
                              "cache folder {} holds {}, which the cache did not make; left alone",
                              path, survey.foreign))};
    }
    if (survey.error != 0) return {UniqueFd(), util::ErrnoError("read " + path, survey.error)};
    if (!survey.loose && (st.st_mode & 07777) == kCacheFolderMode) break;
    if (reading == 0) {
      util::LogInfo("cache folder {}: made private (0700 folders, 0600 files)", path);
      if (int e = Tighten(fd.get())) return {UniqueFd(), util::ErrnoError("chmod " + path, e)};
      st.st_mode = S_IFDIR | kCacheFolderMode;
    }
  }
  util::MutexLock lock(&known_->mu);
  known_->folders.insert(id);
  return {std::move(fd), {}};
}

util::Result<UniqueFd> CacheAccess::MakeFolders(std::string_view folder,
                                                const std::string& dir) const {
  const std::string root = util::JoinPath(cacheDir_, folder);
  const std::string clean = util::CleanPath(dir);
  if (clean != root && !clean.starts_with(root + "/")) {
    return {UniqueFd(), util::Error::New("mkdir " + dir + ": not below " + root)};
  }
  const std::string levels = clean == root ? std::string() : clean.substr(root.size() + 1);
  for (int attempt = 1;; ++attempt) {
    auto [fd, err] = Open(folder, Missing::kMake);
    if (err) return {UniqueFd(), err};
    std::string reached = root;
    int e = 0;
    for (size_t at = 0; fd.valid() && at < levels.size();) {
      const size_t slash = std::min(levels.find('/', at), levels.size());
      const std::string name = levels.substr(at, slash - at);
      at = slash + 1;
      reached += "/" + name;
      // A holder of another key that shares these levels deletes them once they are empty,
      // which may happen between any two of these steps: ENOENT starts over.
      const bool made = ::mkdirat(fd.get(), name.c_str(), kCacheFolderMode) == 0;
      if (!made && errno != EEXIST) {
        e = errno;
        fd.Reset();
        break;
      }
      UniqueFd next = OpenFolderAt(fd.get(), name.c_str(), &e);
      struct stat st {};
      if (next.valid() && (::fstat(next.get(), &st) != 0 || st.st_uid != ::geteuid())) {
        return {UniqueFd(), util::Error::New(OwnerError(reached))};
      }
      if (made && next.valid() && ::fchmod(next.get(), kCacheFolderMode) != 0) {
        e = errno;
        next.Reset();
      }
      fd = std::move(next);
    }
    if (fd.valid()) return {std::move(fd), {}};
    if (e == ELOOP) {
      return {UniqueFd(),
              util::Error::New("cache folder " + reached + " is a symbolic link; not used")};
    }
    if (e == ENOTDIR) {
      return {UniqueFd(),
              util::Error::New("cache folder " + reached + " is not a folder; not used")};
    }
    if (e != ENOENT || attempt == kMaxMakeAttempts) {
      return {UniqueFd(), util::ErrnoError("mkdir " + clean, e)};
    }
  }
}

util::Error CacheAccess::Check(std::string_view folder) const {
  return Open(folder, Missing::kLeave).err;
}

util::Error CacheAccess::WriteInKeyFolder(std::string_view folder, const std::string& dir,
                                          const std::function<util::Error()>& write) const {
  for (int attempt = 1;; ++attempt) {
    auto [held, err] = MakeFolders(folder, dir);
    if (err) return err;
    util::Error writeErr = write();
    if (!writeErr) return {};
    // Held open, the folder shows whether it was deleted meanwhile: its link count drops to 0.
    struct stat st {};
    const bool deleted = ::fstat(held.get(), &st) == 0 && st.st_nlink == 0;
    if (!deleted || attempt == kMaxMakeAttempts) return writeErr;
  }
}

util::TempRecords CacheAccess::Records(Missing missing) const {
  if (cacheDir_.empty()) return {};
  // A refused record folder was reported at start; the records only help a later start
  // clean up, so the work goes on without them.
  auto [fd, err] = Open(util::kTempRecordFolder, missing);
  if (err) return {};
  const util::TempRecords records(cacheDir_);
  // Likewise for the scratch folder, whose intermediates then go to the system's temporary
  // folder, still recorded.
  auto [scratch, scratchErr] = Open(util::kScratchFolder, missing);
  if (scratchErr || !scratch.valid()) return records.WithoutScratchFolder();
  return records;
}

}  // namespace core::task
