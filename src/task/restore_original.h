// Restoring an image from the backup in the cache folder by its path alone, so that a process
// can restore what another one compressed. The newest content the user made always wins: the
// backup goes back only over our own output (task/backup_record.h), a file that is missing, or
// a file of which no record tells otherwise. Callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "task/cache_access.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::task {

// Takes the image's lock (task/image_lock.h) and puts the original back with
// BackupStore::PutBackOriginal.
util::Error RestoreOriginal(const CacheAccess& cache, const util::TempRecords& records,
                            const std::string& path);

// The image paths with a backup in `cacheDir` that equal or lie below one of `roots` (cleaned
// absolute paths), sorted by bytes.
std::vector<std::string> BackedUpImagesUnder(std::string_view cacheDir,
                                             const std::vector<std::string>& roots);

}  // namespace core::task
