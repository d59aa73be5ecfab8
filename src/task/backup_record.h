// The record of what a replacing compression wrote, kept in the cache folder beside the
// image's backup (folder kRecordFolder, same key). With it any process can tell whether the
// file at an image's path is still our own output, whose true original is the backup, or
// content the user made since. A record is written "pending" after the backup and before the
// pipeline replaces anything, and "written" with the output's identity once it has, so a crash
// in between never passes our output off as the user's. Callers hold the image's lock
// (task/image_lock.h). No state; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/file_identity.h"
#include "task/cache_access.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::task {

struct BackupRecord {
  bool pending = true;           // the compression has not finished; `written` is unknown
  std::string output;            // the image's path, or its WebP or AVIF beside it
  engine::FileIdentity written;  // `output` as the compression left it
  // The original's mode, group and modification time when it was backed up, which a restore
  // gives back. Absent in the records of earlier versions.
  std::optional<engine::FileAttributes> original;
};

// Replaces the record of `path` whole, a private file (task/cache_access.h); creates the
// folders of its key. The replacement's temporary is recorded with `records`.
util::Error WriteBackupRecord(const CacheAccess& cache, const util::TempRecords& records,
                              const std::string& path, const BackupRecord& record);
// The record of `path`; nullopt when there is none or it cannot be read or understood.
std::optional<BackupRecord> ReadBackupRecord(std::string_view cacheDir, const std::string& path);
// Deletes the record of `path`; none is no error.
util::Error RemoveBackupRecord(std::string_view cacheDir, const std::string& path);

// Whether `file` is what `record` says a compression wrote: the very file, unchanged since (or,
// while the compression is pending, the file the output goes to, whatever is there).
bool IsOwnOutput(const BackupRecord& record, const std::string& file);

// Two names of one file: equal once cleaned, or, where both exist, the same device and inode
// (a folder reached through a link, a relative and an absolute name).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace core::task
