#include "task/image_lock.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "task/cache_key.h"
#include "util/path.h"

namespace core::task {

ImageLock& ImageLock::operator=(ImageLock&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = std::move(other.lock_);
    file_ = std::move(other.file_);
    root_ = std::move(other.root_);
  }
  return *this;
}

void ImageLock::Release() {
  if (!lock_.held()) return;
  lock_.Release();
  RemoveEmptyKeyFolders(file_, root_);
}

util::Result<ImageLock> LockImage(std::string_view cacheDir, const std::string& path) {
  if (cacheDir.empty()) return {};
  ImageLock result;
  result.root_ = util::JoinPath(cacheDir, kLockFolder);
  result.file_ = CacheFilePath(cacheDir, kLockFolder, path);
  const std::string folder = std::filesystem::path(result.file_).parent_path().string();
  // A holder that releases a long key's lock deletes the key folders left empty, which may
  // happen while they are made here or before the open: the folder or the file then finds no
  // parent (ENOENT), or a folder seen to exist is gone before it is checked (the library then
  // reports EEXIST), and this starts over. Bounded, so a folder that keeps vanishing ends in an
  // error, not a loop.
  constexpr int kMaxAttempts = 1000;
  for (int attempt = 1;; ++attempt) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) {
      result.lock_ = platform::FileLock::Acquire(result.file_);
      if (result.lock_.held()) return {std::move(result), {}};
    }
    const int err = ec ? ec.value() : result.lock_.error();
    const bool vanished = err == ENOENT || (ec && err == EEXIST);
    if (vanished && attempt < kMaxAttempts) continue;
    if (ec) return {ImageLock(), util::Error::New("mkdir " + folder + ": " + ec.message())};
    return {ImageLock(), util::ErrnoError("lock " + result.file_, err)};
  }
}

}  // namespace core::task
