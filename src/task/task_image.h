// TaskImage: one imported image file, with its id, sizes, compressed state, backup and
// thumbnail in the cache folder, and the options of its latest compression request.
// Compress, Restore and the making of the thumbnail hold the image lock for their whole run;
// the changing fields are read and written under a short field lock, so readers on other
// threads never wait for a compression. Lock order: the image lock, then the manager's
// thumbnailLock, then the field lock. No operation here takes the task manager's lock or the
// queue's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/busy_paths.h"
#include "engine/compress_options.h"
#include "engine/file_identity.h"
#include "engine/input_binding.h"
#include "imaging/tool_limits.h"
#include "task/backup_store.h"
#include "task/cache_access.h"
#include "task/difference_cache.h"
#include "task/image_outcome.h"
#include "task/run_record.h"
#include "task/thumbnail_cache.h"
#include "util/cancel_token.h"
#include "util/error.h"
#include "util/mutex.h"
#include "util/temp_record.h"
#include "util/thread_annotations.h"

namespace core::task {

// The folders the images of one manager work with: the tool folder that runs their
// compressions and the cache folder that keeps their backups and thumbnails, and the records
// of the temporaries they make beside the user's files. Shared by the images and never
// changed after they are made.
struct ImageFolders {
  std::string binDir{};
  std::string cacheDir{};
  // What the tools of a compression may be given and may use.
  imaging::ToolLimits toolLimits{};
  // What the checks of the cache's folders learnt, shared by every use of these folders.
  CacheAccess::Memory cacheMemory = CacheAccess::NewMemory();
  // The cache folder's rules (task/cache_access.h), for every file the images keep there.
  CacheAccess cache() const { return CacheAccess(cacheDir, cacheMemory); }
  // Records in cacheDir's record folder; records nothing when cacheDir is empty or its
  // record folder is refused.
  util::TempRecords tempRecords() const { return cache().Records(); }
};
using ImageFoldersRef = std::shared_ptr<const ImageFolders>;

// What the images of one manager share besides their folders: the registry of the files the
// process works on, in which an image holds its output from the start of a compression until
// its restore, and the manager's `thumbnailLock`, which lets one of its images make a
// thumbnail at a time (taken after an image's lock). Neither may be null.
struct ImageShared {
  std::shared_ptr<engine::PathRegistry> paths;
  std::shared_ptr<util::Mutex> thumbnailLock;
};

class TaskImage {
 public:
  // `folders` must not be null.
  // `seen`: what was found at `path` when it was added; a compression then takes only that
  // file, or a new file of this user's own at the path (engine/input_binding.h).
  TaskImage(uint64_t id, std::string path, int64_t originalSize, ImageFoldersRef folders,
            ImageShared shared, std::optional<engine::SeenFile> seen = std::nullopt);
  TaskImage(const TaskImage&) = delete;
  TaskImage& operator=(const TaskImage&) = delete;

  const uint64_t ID;
  const std::string Path;
  const int64_t OriginalSize;
  // Where the image stands in the worker loop; written by the task manager.
  RunRecord Run;

  // Snapshots of the changing fields, each read under the field lock.
  int64_t CompressedSize() const EXCLUDES(fieldMu_);
  bool IsCompressed() const EXCLUDES(fieldMu_);
  engine::CompressOptionsRef Option() const EXCLUDES(fieldMu_);
  std::string backupPath() const EXCLUDES(fieldMu_);
  std::string thumbnailPath() const EXCLUDES(fieldMu_);
  // What the compressions of the image have left on disk.
  ImageOutcome Outcome() const EXCLUDES(fieldMu_);
  // Counts the changes of the outcome and the removal from the list: what is derived from a
  // compressed state (its score, its difference map) holds while this number stays the same.
  uint64_t Changes() const { return changes_.load(); }

  // Attaches the options of a new request; a running compression keeps the ones it took.
  void SetOption(engine::CompressOptionsRef option) EXCLUDES(fieldMu_);

  // Deletes the backup and the thumbnail files, if any, and clears both paths; the image's own
  // files stay. Does not wait for a running compression. Returns the first deletion error.
  util::Error RemoveCacheFiles() EXCLUDES(fieldMu_);
  // For an image taken off the list: a compression that has not started yet will not start,
  // a running one is waited for (it may still need the backup to put the original back), and
  // then the backup and thumbnail are deleted. Returns the first deletion error.
  util::Error Discard() EXCLUDES(mu_, fieldMu_);

  // Where the output of a compression with the current options goes: `Path`, or the output
  // folder joined with the file name; ".webp" appended for a WebP target, ".avif" for AVIF.
  std::string OutputPath() const EXCLUDES(fieldMu_);
  // Where the original content can be read now: the backup while the image is compressed in
  // place, `Path` otherwise.
  std::string OriginalImagePath() const EXCLUDES(fieldMu_);
  // The compressed output, or the empty text when the image is not compressed.
  std::string CompressedImagePath() const EXCLUDES(fieldMu_);
  // The PNG thumbnail of the original, made on the first request and kept; after a failure
  // the path is empty, the error is returned, and the next request tries again.
  util::Result<std::string> ThumbnailImagePath() EXCLUDES(mu_, fieldMu_);

  // Compresses the image with the options it holds. In place (the output is the original's
  // path, or the original behind a link) with a backup of the original; as an export with a
  // backup of a file the output replaces. A failure leaves the original, and the file an export
  // would replace, as they were, and nothing of the run in the cache. Errors:
  // errorAlreadyCompressed, errorFormatNotSupported, an output that another image of the
  // process holds, the backup's error (a replacing compression never starts without a backup
  // on disk), a file changed during the run (ChangedMeanwhileError), the pipeline's errors,
  // ErrorCompressLarger. Once `stop` (may be null) is cancelled, the run ends its tool,
  // replaces nothing and fails with util::CancelledError().
  util::Error Compress(const util::CancelToken* stop = nullptr) EXCLUDES(mu_, fieldMu_);
  // Undoes a compression: puts the backup back; for an export, puts back the file it
  // replaced or deletes the output, as long as the output is still the file it wrote.
  // Errors: errorNotCompressed; the put-back's error or errorNoBackup, in which case nothing
  // changes and a log line names the path and the reason.
  util::Error Restore() EXCLUDES(mu_, fieldMu_);

  // Whether the current options write over `Path`'s folder (no output folder, or one that
  // names the same folder), so that the original needs a backup.
  bool isReplacing() const EXCLUDES(fieldMu_);
  // Replaced, and the output is another file than `Path` (a WebP or AVIF conversion).
  bool isReplacingWithDifferentFormat() const EXCLUDES(fieldMu_);

  // The record's fields in declaration order, for diagnostic lines.
  std::string String() const EXCLUDES(fieldMu_);

 private:
  // How one compression writes its output, decided once from its options.
  struct Plan {
    bool replacing = false;  // over `Path`, or beside it converted: the original is backed up
    bool converted = false;  // replacing, with the output a WebP or AVIF beside `Path`
    std::string output;
  };
  class Rollback;

  // The one place the outcome changes, with the output the image then holds in the process's
  // claims (empty: none) and, when given, the compressed size.
  void apply(ImageOutcome outcome, engine::BusyPathClaim claim,
             std::optional<int64_t> compressedSize = std::nullopt) EXCLUDES(fieldMu_);
  // The outcome a compression by `plan` leaves once it has committed `written`.
  ImageOutcome compressedOutcome(const Plan& plan, const OriginalBackup& backup,
                                 const std::string& replacedBackup,
                                 const engine::FileIdentity& written) const;
  // Undoes an export by `outcome`: puts back the file it replaced or deletes the output, as
  // long as the output is still the file it wrote; otherwise leaves it and drops the copy.
  util::Error putBackExported(const ImageOutcome& outcome) const;
  // When the file at `Path` is still the output of an earlier compression in place (by the
  // record beside its backup), takes over that compressed state and returns true. The caller
  // holds the image's file lock.
  bool adoptOwnOutput() REQUIRES(mu_) EXCLUDES(fieldMu_);

  Plan planWith(const engine::CompressOptions* options) const;
  bool isReplacingWith(const engine::CompressOptions* options) const;
  bool isReplacingWithDifferentFormatWith(const engine::CompressOptions* options) const;
  std::string outputPathWith(const engine::CompressOptions* options) const;
  BackupStore store() const;
  ThumbnailCache thumbnails() const;
  DifferenceCache differences() const;

  const ImageFoldersRef folders_;
  const ImageShared shared_;
  std::atomic<uint64_t> changes_{0};

  util::Mutex mu_;
  mutable util::Mutex fieldMu_ ACQUIRED_AFTER(mu_);
  int64_t compressedSize_ GUARDED_BY(fieldMu_) = 0;
  bool removed_ GUARDED_BY(fieldMu_) = false;  // set by Discard; never cleared
  // Follows the compression that made it, not options attached by a later request, so a
  // restore after a refused second request still finds the backup or the exported output.
  ImageOutcome outcome_ GUARDED_BY(fieldMu_);
  // The file this image holds in the process's claims while it is compressed.
  engine::BusyPathClaim claim_ GUARDED_BY(fieldMu_);
  std::string thumbnailPath_ GUARDED_BY(fieldMu_);
  engine::CompressOptionsRef option_ GUARDED_BY(fieldMu_);
  // The file the next compression must find at `Path`; follows the user's own edits.
  std::optional<engine::SeenFile> seen_ GUARDED_BY(fieldMu_);
};

// A new image with the next id of `_uuid` (the first is 1; none is given twice), working in
// `folders` with `shared`; not compressed, no backup, thumbnail or options.
std::shared_ptr<TaskImage> NewTaskImage(std::atomic<uint64_t>& _uuid, std::string path,
                                        int64_t size, ImageFoldersRef folders, ImageShared shared,
                                        std::optional<engine::SeenFile> seen = std::nullopt);

}  // namespace core::task
