#include "engine/busy_paths.h"

#include <utility>

namespace core::engine {

BusyPaths& BusyPaths::Process() {
  // Lives for the process: compressions may still run while static destructors do.
  static BusyPaths* registry = new BusyPaths();
  return *registry;
}

bool BusyPaths::TryClaim(const std::string& path) {
  util::MutexLock lock(&mu_);
  return busy_.insert(path).second;
}

void BusyPaths::Release(const std::string& path) {
  util::MutexLock lock(&mu_);
  busy_.erase(path);
}

BusyPathClaim::BusyPathClaim(BusyPaths& registry, std::string path)
    : registry_(registry), path_(std::move(path)), claimed_(registry_.TryClaim(path_)) {}

BusyPathClaim::~BusyPathClaim() {
  if (claimed_) registry_.Release(path_);
}

}  // namespace core::engine
