// The backup store: the copies an image's compressions keep in the cache folder and putting
// them back. The original of an image compressed in place is kept under its path's key in the
// backup folder, with the record of what the compression wrote beside it
// (task/backup_record.h); a file that an export replaced is kept under the output's key. The
// caller holds the image's lock (task/image_lock.h). Backups and records are private files,
// made and read only in folders the cache's access rules accept (task/cache_access.h). Holds
// only its folders; callable from any thread.
#pragma once

#include <optional>
#include <string>

#include "engine/file_identity.h"
#include "task/backup_record.h"
#include "task/cache_access.h"
#include "task/task_errors.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::task {

// The file at the image's path was changed by the user after it was compressed: the newer
// content stays, and so does the backup. Text: "changed since it was compressed".
inline constexpr TaskError errorChangedSinceCompressed =
    TaskError::Named("errorChangedSinceCompressed");

// The original of an image as it was backed up.
struct OriginalBackup {
  std::string file;                   // the copy in the cache
  engine::FileIdentity identity;      // the original's, unchanged during the copy
  engine::FileAttributes attributes;  // its mode, group and modification time
};

class BackupStore {
 public:
  // Works in the cache folder of `cache`; temporaries beside the user's files are recorded
  // with `records`.
  BackupStore(CacheAccess cache, util::TempRecords records);

  // Where the backup of `path` lies, whether or not it exists.
  std::string BackupFile(const std::string& path) const;

  // Copies the original at `path` into the cache, flushed to disk, and records it "pending"
  // with the output the compression goes to and the original's attributes. Errors: the
  // original cannot be examined or copied, ChangedMeanwhileError(path) when it was written to
  // during the copy, a backup or record folder the cache refuses, or the record cannot be
  // written; then nothing of it stays in the cache.
  util::Result<OriginalBackup> BackUpOriginal(const std::string& path,
                                              const std::string& output) const;
  // Records that the compression of `path` committed `written` at `output`. Without it the
  // pending record stays, which keeps the backup and the put-back, and tells no later edit
  // of the file from our output.
  util::Error RecordWritten(const std::string& path, const OriginalBackup& backup,
                            const std::string& output, const engine::FileIdentity& written) const;
  // Deletes the backup of `path` and its record, once the original is whole at `path`.
  util::Error DropOriginal(const std::string& path) const;

  // The record of `path` when the file there is still what an earlier compression in place
  // wrote (or a compression ended half-way: its record is pending) and its backup exists;
  // nullopt otherwise, also when the backup or record folder is refused: what such a folder
  // holds says nothing of this image.
  std::optional<BackupRecord> OwnOutputRecord(const std::string& path) const;

  // Puts the backup of `path` back over `path` (replacing it whole), with its recorded
  // modification time; a file made again (a conversion removed it) also gets the
  // recorded mode and, where the process may set it, group, while one put back over an
  // existing file keeps that file's owner, group and mode. Then deletes our own output when it
  // is another file (a WebP or AVIF beside it), the record and the backup. Errors: a backup or
  // record folder the cache refuses (its bytes could be anyone's: they never go back);
  // engine::errorNoBackup; errorChangedSinceCompressed (the file at `path` is the user's
  // since); the copy's error. On every error nothing has changed.
  util::Error PutBackOriginal(const std::string& path) const;

  // Before an export replaces `output`: copies the file there into the cache under the
  // output's key and returns that copy; the empty text when no file is there. Refuses when
  // the cache holds a copy under that key already (another compression's).
  util::Result<std::string> BackUpReplaced(const std::string& output) const;
  // Undoes an export: puts `saved` back over `output`, or deletes `output` when `saved` is
  // empty; `saved` is dropped afterwards. A failure (also a backup folder the cache refuses)
  // changes nothing and keeps `saved`.
  util::Error PutBackReplaced(const std::string& saved, const std::string& output) const;

  // Deletes a file of the backup folder and its key folders left empty; none is no error.
  util::Error DropFile(const std::string& file) const;

 private:
  util::Error copyIn(const std::string& from, const std::string& target) const;
  // The refusal of the backup or the record folder, for reading what they hold.
  util::Error checkFolders() const;

  const CacheAccess cache_;
  const std::string cacheDir_;
  const std::string root_;  // the backup folder
  const util::TempRecords records_;
};

}  // namespace core::task
