// The process-wide registry of input paths that a compression is working on, so that a second
// run on a busy path fails at once instead of racing the first. Keys are compared as given;
// callers pass absolute, lexically cleaned paths. Callable from any thread.
#pragma once

#include <set>
#include <string>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace core::engine {

class BusyPaths {
 public:
  BusyPaths() = default;
  BusyPaths(const BusyPaths&) = delete;
  BusyPaths& operator=(const BusyPaths&) = delete;

  // The registry every compression of this process shares.
  static BusyPaths& Process();

  // Marks `path` busy; false when it already is.
  bool TryClaim(const std::string& path);
  // Marks `path` free again.
  void Release(const std::string& path);

 private:
  util::Mutex mu_;
  std::set<std::string> busy_ GUARDED_BY(mu_);
};

// Holds one claim until it is destroyed or moved from; claimed() tells whether the path was
// free. An empty claim (default-made) holds nothing.
class BusyPathClaim {
 public:
  BusyPathClaim() = default;
  BusyPathClaim(BusyPaths& registry, std::string path);
  ~BusyPathClaim() { Release(); }
  BusyPathClaim(BusyPathClaim&& other) noexcept;
  BusyPathClaim& operator=(BusyPathClaim&& other) noexcept;
  BusyPathClaim(const BusyPathClaim&) = delete;
  BusyPathClaim& operator=(const BusyPathClaim&) = delete;

  bool claimed() const { return registry_ != nullptr; }
  // Frees the path now; the claim holds nothing afterwards.
  void Release();

 private:
  BusyPaths* registry_ = nullptr;  // null when nothing is held
  std::string path_;
};

}  // namespace core::engine
