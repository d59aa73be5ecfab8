// The thumbnails of images in the cache folder: a PNG preview of an image's original, kept
// under the image's key in the thumbnail folder and replaced whole when made again; a private
// file in a folder the cache's access rules accept (task/cache_access.h). Holds only its
// folder; callable from any thread. The caller decides how many are made at once.
#pragma once

#include <string>

#include "task/cache_access.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::task {

class ThumbnailCache {
 public:
  // Works in the cache folder of `cache`; the replacement's temporaries are recorded with
  // `records`.
  ThumbnailCache(CacheAccess cache, util::TempRecords records);

  // Makes the thumbnail of the image at `path` from the file `original` (its original content,
  // wherever it lies now) and returns the thumbnail's path, a 0600 file whatever the umask.
  // Errors: the thumbnail's or the PNG encoder's, a thumbnail folder the cache refuses, or the
  // file's folder or the file cannot be written.
  util::Result<std::string> Make(const std::string& path, const std::string& original) const;

  // Deletes a thumbnail and its key folders left empty; none is no error.
  util::Error Remove(const std::string& thumbnail) const;

 private:
  const CacheAccess cache_;
  const std::string root_;  // the thumbnail folder
  const util::TempRecords records_;
};

}  // namespace core::task
