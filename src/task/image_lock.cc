#include "task/image_lock.h"

#include <filesystem>
#include <system_error>

#include "task/cache_key.h"

namespace core::task {

util::Result<platform::FileLock> LockImage(std::string_view cacheDir, const std::string& path) {
  const std::string file = CacheFilePath(cacheDir, kLockFolder, path);
  const std::string folder = std::filesystem::path(file).parent_path().string();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {platform::FileLock(), util::Error::New("mkdir " + folder + ": " + ec.message())};
  platform::FileLock lock = platform::FileLock::Acquire(file);
  if (!lock.held()) {
    return {platform::FileLock(), util::ErrnoError("lock " + file, lock.error())};
  }
  return {std::move(lock), {}};
}

}  // namespace core::task
