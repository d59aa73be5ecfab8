// The difference maps of compressed images in the cache folder: a PNG of where a result differs
// from its original (quality/difference_map.h), kept under the image's key in the difference
// folder, like a thumbnail, until the image's outcome changes. A private file in a folder the
// cache's access rules accept (task/cache_access.h). Holds only its folder; callable from any
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "task/cache_access.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::task {

class DifferenceCache {
 public:
  DifferenceCache(CacheAccess cache, util::TempRecords records);

  // Where the map of the image at `path` is kept.
  std::string PathOf(const std::string& path) const;

  // Writes `png` as the map of the image at `path` (replacing any), a 0600 file whatever the
  // umask; returns its path. Errors: a difference folder the cache refuses, or the file's
  // folder or the file cannot be written.
  util::Result<std::string> Write(const std::string& path, std::span<const uint8_t> png) const;

  // Deletes the map of the image at `path` and its key folders left empty; none is no error.
  util::Error Remove(const std::string& path) const;

 private:
  const CacheAccess cache_;
  const std::string root_;  // the difference folder
  const util::TempRecords records_;
};

}  // namespace core::task
