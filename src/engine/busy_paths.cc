/*
 * Guards a set of paths with a mutex and ties one entry to the lifetime of a claim object.
 */
#include "engine/busy_paths.h"

#include <utility>

namespace core::engine {

bool BusyPaths::TryClaim(const std::string& path) {
  util::MutexLock lock(&mu_);
  return busy_.insert(path).second;
}

void BusyPaths::Release(const std::string& path) {
  util::MutexLock lock(&mu_);
  busy_.erase(path);
}

// registry_ is declared before path_, so TryClaim reads the path before it is moved away.
BusyPathClaim::BusyPathClaim(BusyPaths& registry, std::string path)
    : registry_(registry.TryClaim(path) ? &registry : nullptr), path_(std::move(path)) {}

BusyPathClaim::BusyPathClaim(BusyPathClaim&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), path_(std::move(other.path_)) {}

BusyPathClaim& BusyPathClaim::operator=(BusyPathClaim&& other) noexcept {
  if (this != &other) {
    // Frees the path held so far, which would otherwise stay busy once registry_ is overwritten.
    Release();
    registry_ = std::exchange(other.registry_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

void BusyPathClaim::Release() {
  // Clears the pointer first, so a second call, such as the destructor's, does nothing.
  if (registry_ != nullptr) std::exchange(registry_, nullptr)->Release(path_);
}

}  // namespace core::engine
