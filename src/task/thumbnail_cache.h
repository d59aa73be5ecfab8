// The thumbnails of images in the cache folder: a PNG preview of an image's original, kept
// under the image's key in the thumbnail folder and replaced whole when made again. Holds only
// its folder; callable from any thread. The caller decides how many are made at once.
#pragma once

#include <string>

#include "util/error.h"
#include "util/temp_record.h"

namespace core::task {

class ThumbnailCache {
 public:
  // The replacement's temporaries are recorded with `records`.
  ThumbnailCache(std::string cacheDir, util::TempRecords records);

  // Makes the thumbnail of the image at `path` from the file `original` (its original content,
  // wherever it lies now) and returns the thumbnail's path. A thumbnail is data: a new one gets
  // 0666 less the umask. Errors: the thumbnail's or the PNG encoder's, or the file's folder or
  // the file cannot be written.
  util::Result<std::string> Make(const std::string& path, const std::string& original) const;

  // Deletes a thumbnail and its key folders left empty; none is no error.
  util::Error Remove(const std::string& thumbnail) const;

 private:
  const std::string cacheDir_;
  const std::string root_;  // the thumbnail folder
  const util::TempRecords records_;
};

}  // namespace core::task
