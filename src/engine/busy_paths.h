// Registries of the files a process is working on, so that a second run on a busy path fails at
// once instead of racing the first. Keys are compared as given; callers pass absolute, cleaned
// paths. One PathRegistry is made by the process's entry point and handed to everything that
// touches a path; tests make their own. Callable from any thread.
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

  // Marks `path` busy; false when it already is.
  bool TryClaim(const std::string& path);
  // Marks `path` free again.
  void Release(const std::string& path);

 private:
  util::Mutex mu_;
  std::set<std::string> busy_ GUARDED_BY(mu_);
};

// The files one process is working on: the inputs a compression is reading (doCompress), and
// the files its images hold, from the start of a compression until it is restored: the
// original of an image compressed in place, the output of an exported one (TaskImage).
struct PathRegistry {
  BusyPaths inputs;
  BusyPaths outputs;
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
