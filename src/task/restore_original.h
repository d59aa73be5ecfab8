// Restoring an image from the backup in the cache folder by its path alone, so that a process
// can restore what another one compressed. The newest content the user made always wins: the
// backup goes back only over our own output (task/backup_record.h), a file that is missing, or
// a file of which no record tells otherwise. Callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/temp_record.h"

namespace core::task {

// The file at the image's path was changed by the user after it was compressed: the newer
// content stays, and so does the backup. Text: "changed since it was compressed".
extern const util::Error errorChangedSinceCompressed;

// Takes the image's lock (task/image_lock.h) and puts the original back with PutBackOriginal.
util::Error RestoreOriginal(std::string_view cacheDir, const util::TempRecords& records,
                            const std::string& path);

// Puts the backup of the image at `path` back over `path` (replacing it whole), deletes our
// own output when it is another file (a WebP beside it), then the backup and its record. The
// temporary beside `path` is recorded with `records`.
// The caller holds the image's lock. Errors: engine::errorNoBackup;
// errorChangedSinceCompressed; the copy's error. On every error the backup stays and `*kept`
// is true (false for errorNoBackup); the deletions after a good copy are not reported.
util::Error PutBackOriginal(std::string_view cacheDir, const util::TempRecords& records,
                            const std::string& path, bool* kept);

// The image paths with a backup in `cacheDir` that equal or lie below one of `roots` (cleaned
// absolute paths), sorted by bytes.
std::vector<std::string> BackedUpImagesUnder(std::string_view cacheDir,
                                             const std::vector<std::string>& roots);

}  // namespace core::task
