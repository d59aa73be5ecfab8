// TaskImage: one imported image file, with its id, sizes, compressed state, backup and
// thumbnail in the cache folder, and the options of its latest compression request.
// Compress, Restore and the making of the thumbnail hold the image lock for their whole run;
// the changing fields are read and written under a short field lock, so readers on other
// threads never wait for a compression. Lock order: the image lock, then thumbnailLock, then
// the field lock. No operation here takes the task manager's lock or the queue's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/compress_options.h"
#include "engine/file_identity.h"
#include "format/detect_format.h"
#include "task/run_record.h"
#include "util/error.h"
#include "util/mutex.h"
#include "util/temp_record.h"
#include "util/thread_annotations.h"

namespace core::task {

// The source of image ids: the first id of a process is 1, and no id is ever given twice.
extern std::atomic<uint64_t> _uuid;

// Lets one thumbnail be made at a time in the whole process; taken after an image's lock.
extern util::Mutex thumbnailLock;

// The folders the images of one manager work with: the tool folder that runs their
// compressions and the cache folder that keeps their backups and thumbnails, and the records
// of the temporaries they make beside the user's files. Shared by the images and never
// changed after they are made.
struct ImageFolders {
  std::string binDir{};
  std::string cacheDir{};
  // Records in cacheDir's record folder; records nothing when cacheDir is empty.
  util::TempRecords tempRecords() const { return util::TempRecords(cacheDir); }
};
using ImageFoldersRef = std::shared_ptr<const ImageFolders>;

class TaskImage {
 public:
  // `folders` must not be null.
  TaskImage(uint64_t id, std::string path, int64_t originalSize, ImageFoldersRef folders);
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

  // Attaches the options of a new request; a running compression keeps the ones it took.
  void SetOption(engine::CompressOptionsRef option) EXCLUDES(fieldMu_);

  // Clear the recorded cache path and return what it was (empty when there was none), in one
  // step, so that two removers never both act on the same file.
  std::string takeBackupPath() EXCLUDES(fieldMu_);
  std::string takeThumbnailPath() EXCLUDES(fieldMu_);
  // Deletes the backup and the thumbnail files, if any, and clears both paths; the image's own
  // files stay. Does not wait for a running compression. Returns the first deletion error.
  util::Error RemoveCacheFiles() EXCLUDES(fieldMu_);
  // For an image taken off the list: a compression that has not started yet will not start,
  // a running one is waited for (it may still need the backup to put the original back), and
  // then the backup and thumbnail are deleted. Returns the first deletion error.
  util::Error Discard() EXCLUDES(mu_, fieldMu_);

  // Where the output of a compression with the current options goes: `Path`, or the output
  // folder joined with the file name; ".webp" appended for a WebP target.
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
  // ErrorCompressLarger.
  util::Error Compress() EXCLUDES(mu_, fieldMu_);
  // Undoes a compression: puts the backup back; for an export, puts back the file it
  // replaced or deletes the output, as long as the output is still the file it wrote.
  // Errors: errorNotCompressed; the put-back's error or errorNoBackup, in which case nothing
  // changes and a log line names the path and the reason.
  util::Error Restore() EXCLUDES(mu_, fieldMu_);

  // Whether the current options write over `Path`'s folder (no output folder, or one that
  // names the same folder), so that the original needs a backup.
  bool isReplacing() const EXCLUDES(fieldMu_);
  // Replaced, and the output is another file than `Path` (a WebP conversion).
  bool isReplacingWithDifferentFormat() const EXCLUDES(fieldMu_);

  // The record's fields in declaration order, for diagnostic lines.
  std::string String() const EXCLUDES(fieldMu_);

 private:
  // Copies the original into the cache, flushed to disk, and records it in backupPath; sets
  // `*identity` to the file that was copied. A file written to during the copy fails it.
  util::Error backup(engine::FileIdentity* identity) REQUIRES(mu_) EXCLUDES(fieldMu_);
  // Before an export replaces a file at `output` that it did not write: copies that file into
  // the cache under the output's key. Refuses when that cache file exists already.
  util::Error backupExisting(const std::string& output) REQUIRES(mu_) EXCLUDES(fieldMu_);
  // Copies `from` to the cache file `target`, making its key folders.
  util::Error copyIntoCache(const std::string& from, const std::string& target) const;
  // Undoes an export: with `ours` (the output is still the file the export wrote), puts the
  // replaced file back or deletes the output; then drops the export's backup. A put-back that
  // fails keeps the backup and returns its error.
  util::Error putBackExported(const std::string& output, bool ours) REQUIRES(mu_)
      EXCLUDES(fieldMu_);
  // Compress once the output is claimed; the claim is released by the caller on failure.
  util::Error compressClaimed(format::ImageFormat format, bool replacing, const std::string& output,
                              const engine::CompressOptions* opts) REQUIRES(mu_) EXCLUDES(fieldMu_);
  void recordCompressed(bool replaced, bool converted, const std::string& output,
                        const engine::FileIdentity& written) REQUIRES(mu_) EXCLUDES(fieldMu_);
  void releaseClaim() REQUIRES(mu_);
  // Deletes the backup of the file an export replaced (once that file is back, or was never
  // replaced); a failure is logged.
  void dropExportBackup() REQUIRES(mu_) EXCLUDES(fieldMu_);
  // Puts the backup back over `Path` (replacing it whole), then drops it. When the put-back
  // fails, the backup stays on disk and recorded and `*kept` is true.
  // `convertedOutput`: the output is a WebP beside `Path`, deleted once the original is back.
  util::Error unbackup(bool convertedOutput, const std::string& output, bool* kept) REQUIRES(mu_)
      EXCLUDES(fieldMu_);
  util::Error initThumbnailPath() REQUIRES(mu_) EXCLUDES(fieldMu_);
  // Deletes the recorded backup once the original is known to be whole at `Path`; a failure
  // is logged.
  void dropBackup() REQUIRES(mu_) EXCLUDES(fieldMu_);
  // Whether the file at `Path` is content the user made after our compression in place, by
  // the record beside the backup (task/backup_record.h).
  bool userChangedSince() const;
  // When the file at `Path` is still the output of an earlier compression in place (by the
  // record beside its backup), takes over that compressed state and returns true. The caller
  // holds the image's file lock.
  bool adoptOwnOutput() REQUIRES(mu_) EXCLUDES(fieldMu_);

  bool isReplacingWith(const engine::CompressOptions* options) const;
  bool isReplacingWithDifferentFormatWith(const engine::CompressOptions* options) const;
  std::string outputPathWith(const engine::CompressOptions* options) const;
  std::string backupRoot() const;
  std::string thumbnailRoot() const;

  const ImageFoldersRef folders_;

  util::Mutex mu_;
  mutable util::Mutex fieldMu_ ACQUIRED_AFTER(mu_);
  int64_t compressedSize_ GUARDED_BY(fieldMu_) = 0;
  bool isCompressed_ GUARDED_BY(fieldMu_) = false;
  bool removed_ GUARDED_BY(fieldMu_) = false;  // set by Discard; never cleared
  std::string backupPath_ GUARDED_BY(fieldMu_);
  std::string thumbnailPath_ GUARDED_BY(fieldMu_);
  engine::CompressOptionsRef option_ GUARDED_BY(fieldMu_);
  // How the compression that made the current compressed state wrote its output. The paths
  // of that state follow from these, not from options attached by a later request, so a
  // restore after a refused second request still finds the backup or the exported output.
  bool compressedReplaced_ GUARDED_BY(fieldMu_) = false;
  bool compressedConverted_ GUARDED_BY(fieldMu_) = false;
  std::string compressedOutput_ GUARDED_BY(fieldMu_);
  // The backup of the file an export replaced, and the identity of the output it wrote.
  std::string exportBackup_ GUARDED_BY(fieldMu_);
  engine::FileIdentity outputIdentity_ GUARDED_BY(fieldMu_);
  // The file this image holds in the process-wide claims while it is compressing or compressed.
  std::string claim_ GUARDED_BY(mu_);
};

// A new image with the next id of `_uuid`, working in `folders`; not compressed, no backup,
// thumbnail or options.
std::shared_ptr<TaskImage> NewTaskImage(std::string path, int64_t size, ImageFoldersRef folders);

}  // namespace core::task
