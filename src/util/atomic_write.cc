#include "util/atomic_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <random>

#include "util/file.h"
#include "util/path.h"
#include "util/private_folder.h"
#include "util/shared_folder.h"

namespace core::util {

namespace {

// Linux gives up after 40 links in one path; a longer chain is a loop or damage.
constexpr int kMaxLinkHops = 40;
constexpr int kMaxNameAttempts = 100;

// Follows `path` through symbolic links to the file that a write through it would change.
Result<std::string> ResolveLinks(const std::string& path) {
  std::string cur = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {cur, {}};
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
    if (n < 0) return {"", ErrnoError("readlink " + cur, errno)};
    target.resize(static_cast<size_t>(n));
    cur = !target.empty() && target[0] == '/' ? target : PathDir(cur).append("/").append(target);
  }
  return {"", ErrnoError("open " + path, ELOOP)};
}

// A name no other writer picks: the process id, a per-process counter and random bits. Only
// the start of a long file name is kept, so that the whole name stays within the 255 bytes a
// file name may have (the rest takes at most 52 bytes).
std::string TempName(const std::string& target) {
  constexpr size_t kMaxKeptNameBytes = 180;
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}/.{}.{}-{}-{:016x}.tmp", PathDir(target),
                     PathBase(target).substr(0, kMaxKeptNameBytes), ::getpid(),
                     counter.fetch_add(1), rng());
}

}  // namespace

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(const std::string& path,
                                                       const TempRecords& records, mode_t mode,
                                                       ModeRule rule, LinkRule links) {
  std::string target = path;
  if (links == LinkRule::kFollow) {
    auto resolved = ResolveLinks(path);
    if (resolved.err) return {nullptr, resolved.err};
    target = std::move(resolved.value);
  }
  std::unique_ptr<AtomicFile> f(new AtomicFile());
  f->target_ = target;
  f->existed_ = ::lstat(target.c_str(), &f->old_) == 0 && S_ISREG(f->old_.st_mode);
  f->exactMode_ = rule == ModeRule::kExact;
  f->finalMode_ = f->exactMode_ ? (mode & 07777) : (mode & 07777 & ~ProcessUmask());
  // In a folder that other accounts may write, the temporary lives in a private folder made in
  // it, so nobody can open, replace or link it before it is renamed into place.
  const std::string folder = PathDir(target);
  if (IsSharedFolder(folder)) {
    auto [work, err] = PrivateFolder::Make(folder, records);
    if (err) return {nullptr, err};
    f->work_ = std::move(work);
  }
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string temp = TempName(target);
    if (f->work_) temp = f->work_->PathOf(PathBase(temp));
    if (!f->work_ && !records.InCacheFolder(temp)) f->record_ = records.Write({temp});
    // Private until Commit gives it its final bits, and never through a link.
    platform::UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Exactly 0600 whatever the umask, so that the owner can always write it.
    if (fd.valid() && ::fchmod(fd.get(), 0600) != 0) {
      const int e = errno;
      ::unlink(temp.c_str());
      f->record_ = TempRecord();
      return {nullptr, ErrnoError("chmod " + target, e)};
    }
    if (fd.valid()) {
      f->fd_ = std::move(fd);
      f->temp_ = std::move(temp);
      return {std::move(f), {}};
    }
    const int e = errno;
    f->record_ = TempRecord();
    if (e != EEXIST) return {nullptr, ErrnoError("open " + target, e)};
  }
  return {nullptr, ErrnoError("open " + target, EEXIST)};
}

AtomicFile::~AtomicFile() {
  fd_.Reset();
  // A private folder removes its own entries through its descriptor.
  if (!committed_ && !temp_.empty() && !work_) ::unlink(temp_.c_str());
}

Error AtomicFile::Write(std::span<const uint8_t> bytes) {
  if (!fd_.valid()) return Error::New("write " + target_ + ": file is closed");
  return WriteAll(fd_.get(), bytes, target_);
}

Error AtomicFile::Commit() {
  if (!fd_.valid()) return Error::New("commit " + target_ + ": file is closed");
  mode_t bits = finalMode_;
  if (existed_ && !exactMode_) {
    // Owner first: a change of owner may clear set-id bits that the mode then restores. Only a
    // privileged process may give the file away; a group the process belongs to is allowed.
    if (::fchown(fd_.get(), old_.st_uid, old_.st_gid) != 0)
      ::fchown(fd_.get(), static_cast<uid_t>(-1), old_.st_gid);
    bits = old_.st_mode & 07777;
  }
  if (::fchmod(fd_.get(), bits) != 0) return ErrnoError("chmod " + target_, errno);
  if (mtime_) {
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, *mtime_};
    if (::futimens(fd_.get(), times) != 0) return ErrnoError("utimens " + target_, errno);
  }
  if (::fsync(fd_.get()) != 0) return ErrnoError("sync " + target_, errno);
  if (::close(fd_.Release()) != 0) return ErrnoError("close " + target_, errno);
  const std::string base(PathBase(target_));
  const int renamed =
      work_ ? ::renameat(work_->fd(), PathBase(temp_).data(), work_->parentFd(), base.c_str())
            : ::rename(temp_.c_str(), target_.c_str());
  if (renamed != 0) return ErrnoError("rename " + target_, errno);
  committed_ = true;
  record_ = TempRecord();
  // Makes the rename itself survive a crash; the content is already safe, so a failure here
  // is not worth failing the write for.
  if (work_) {
    ::fsync(work_->parentFd());
  } else {
    platform::UniqueFd dir(::open(PathDir(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
  }
  return {};
}

Error WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes,
                      const TempRecords& records, mode_t mode, ModeRule rule) {
  auto [file, err] = AtomicFile::Create(path, records, mode, rule, LinkRule::kFollow);
  if (err) return err;
  if (Error werr = file->Write(bytes)) return werr;
  return file->Commit();
}

Error WriteFileAtomic(const std::string& path, std::string_view bytes, const TempRecords& records,
                      mode_t mode, ModeRule rule) {
  return WriteFileAtomic(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      records, mode, rule);
}

bool IsAtomicTempName(std::string_view name) {
  // "." <kept name> "." <pid> "-" <counter> "-" <16 hex digits> ".tmp", as TempName makes it.
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kRandomDigits = 16;
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kSuffix.size());
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); };
  if (name.size() < kRandomDigits + 1) return false;
  const std::string_view random = name.substr(name.size() - kRandomDigits);
  if (!std::all_of(random.begin(), random.end(), isHex)) return false;
  name.remove_suffix(kRandomDigits);
  if (!name.ends_with('-')) return false;
  name.remove_suffix(1);
  // <pid> "-" <counter>, after the last "." (the kept name may hold dots of its own).
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view numbers = name.substr(dot + 1);
  const size_t dash = numbers.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == numbers.size()) return false;
  return std::all_of(numbers.begin(), numbers.end(),
                     [&](char c) { return isDigit(c) || c == '-'; }) &&
         numbers.find('-', dash + 1) == std::string_view::npos;
}

}  // namespace core::util
