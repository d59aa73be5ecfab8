#include "imaging/intermediate_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "imaging/png_encode.h"
#include "platform/unique_fd.h"
#include "util/file.h"
#include "util/log.h"

namespace core::imaging {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int kMaxNameAttempts = 100;

// The cache's private temporary folder, made when missing; empty when it cannot be used: it
// must be a real folder (not a link) of this user, and nobody else may enter it.
std::string UsableScratchFolder(const std::string& folder) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(fs::path(folder).parent_path(), ec);
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      util::LogWarn("cannot make {}: {}", folder, std::strerror(errno));
      return {};
    }
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    util::LogWarn("{} is not a folder of this user; temporary files go elsewhere", folder);
    return {};
  }
  if ((st.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0) {
    util::LogWarn("cannot make {} private: {}", folder, std::strerror(errno));
    return {};
  }
  return folder;
}

std::string SystemTempFolder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

// The process id, a per-process counter and 64 random bits: no other run picks it, and it is
// long enough for the temporary records to take it as a name prefix.
std::string NewName() {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}-{}-{:016x}.png", ::getpid(), counter.fetch_add(1), rng());
}

}  // namespace

IntermediateFile::IntermediateFile(IntermediateFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), record_(std::move(other.record_)) {}

IntermediateFile& IntermediateFile::operator=(IntermediateFile&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
    record_ = std::move(other.record_);
  }
  return *this;
}

IntermediateFile::~IntermediateFile() { Remove(); }

void IntermediateFile::Remove() {
  if (!path_.empty()) util::RemoveQuietly(path_);
  path_.clear();
  // The record goes only once the file is gone.
  record_ = util::TempRecord();
}

util::Result<IntermediateFile> IntermediateFile::Write(const Image& image,
                                                       const util::TempRecords& records) {
  auto png = PNGImageToBytes(image, PngEffort::kFast);
  if (png.err) return {{}, png.err};
  std::string folder = UsableScratchFolder(records.ScratchFolder());
  if (folder.empty()) folder = SystemTempFolder();
  IntermediateFile file;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string path = folder + "/" + NewName();
    // Recorded before it exists, so that a crash in between leaves nothing unrecorded.
    file.record_ = records.Write({path});
    platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!fd.valid()) {
      const int e = errno;
      file.record_ = util::TempRecord();
      if (e == EEXIST) continue;
      return {{}, util::ErrnoError("open " + path, e)};
    }
    file.path_ = path;
    // The mode asked of open() lost whatever the umask takes; the tool must still read it.
    if (::fchmod(fd.get(), kFileMode) != 0) return {{}, util::ErrnoError("chmod " + path, errno)};
    if (util::Error err = util::WriteAll(fd.get(), png.value, path)) return {{}, err};
    if (::close(fd.Release()) != 0) return {{}, util::ErrnoError("write " + path, errno)};
    return {std::move(file), {}};
  }
  return {{}, util::ErrnoError("open " + folder, EEXIST)};
}

}  // namespace core::imaging
