#include "task/backup_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/error_kinds.h"
#include "task/cache_key.h"
#include "util/file_copy.h"
#include "util/log.h"
#include "util/path.h"

namespace core::task {

namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// Gives a file made again (no destination exists), being written at `fd`, the original's mode
// and, where allowed, its group. A file put back over an existing one takes that one's mode,
// owner and group from the commit.
util::Error GiveBackModeAndGroup(const engine::FileAttributes& original, int fd,
                                 bool destinationExists) {
  if (destinationExists) return {};
  // Group first: a change of group may clear set-id bits that the mode then restores. Only a
  // group the process belongs to is allowed; any other keeps the process's own.
  if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(original.gid)) != 0) {
    util::LogDebug("[task] group {} not given back: {}", original.gid, std::strerror(errno));
  }
  if (::fchmod(fd, static_cast<mode_t>(original.mode)) != 0) {
    return util::ErrnoError("chmod", errno);
  }
  return {};
}

}  // namespace

BackupStore::BackupStore(CacheAccess cache, util::TempRecords records)
    : cache_(std::move(cache)),
      cacheDir_(cache_.cacheDir()),
      root_(util::JoinPath(cacheDir_, kBackupFolder)),
      records_(std::move(records)) {}

std::string BackupStore::BackupFile(const std::string& path) const {
  return CacheFilePath(cacheDir_, kBackupFolder, path);
}

util::Error BackupStore::copyIn(const std::string& from, const std::string& target) const {
  const util::CopySettings settings{
      .records = records_, .newFileMode = kCacheFileMode, .modeRule = util::ModeRule::kExact};
  return cache_.WriteInKeyFolder(kBackupFolder, util::CleanPath(util::PathDir(target)),
                                 [&] { return util::CopyFileWith(from, target, settings); });
}

util::Error BackupStore::checkFolders() const {
  if (util::Error err = cache_.Check(kBackupFolder)) return err;
  return cache_.Check(kRecordFolder);
}

util::Error BackupStore::DropFile(const std::string& file) const {
  return RemoveCacheFile(file, root_);
}

util::Result<OriginalBackup> BackupStore::BackUpOriginal(const std::string& path,
                                                         const std::string& output) const {
  auto before = engine::StatFile(path);
  if (before.err) return {{}, before.err};
  OriginalBackup backup{BackupFile(path), before.value.identity, before.value.attributes};
  // CopyFile flushes the copy to disk before it names it, so the original may be replaced as
  // soon as this returns.
  if (util::Error err = copyIn(path, backup.file)) return {{}, err};
  // A file written to during the copy leaves a backup that may hold neither version whole.
  auto after = engine::IdentifyFile(path);
  util::Error err =
      after.err || after.value != backup.identity
          ? engine::ChangedMeanwhileError(path)
          // Until the record says what was written, "pending" keeps this backup
          // from being replaced.
          : WriteBackupRecord(cache_, records_, path, {true, output, {}, backup.attributes});
  if (err) {
    if (util::Error dropErr = DropOriginal(path)) {
      util::LogError("[task] {}: {}", path, dropErr.Text());
    }
    return {{}, err};
  }
  return {std::move(backup), {}};
}

util::Error BackupStore::RecordWritten(const std::string& path, const OriginalBackup& backup,
                                       const std::string& output,
                                       const engine::FileIdentity& written) const {
  return WriteBackupRecord(cache_, records_, path, {false, output, written, backup.attributes});
}

util::Error BackupStore::DropOriginal(const std::string& path) const {
  // Dropped: a record is read only beside its backup, and the next backup writes a new one.
  RemoveBackupRecord(cacheDir_, path).IgnoreError();
  return DropFile(BackupFile(path));
}

std::optional<BackupRecord> BackupStore::OwnOutputRecord(const std::string& path) const {
  if (!Exists(BackupFile(path)) || checkFolders()) return std::nullopt;
  std::optional<BackupRecord> record = ReadBackupRecord(cacheDir_, path);
  // A pending record means a compression ended half-way: the file is the original or our
  // output, and the backup the original either way.
  if (!record || record->pending) return record;
  if (!IsOwnOutput(*record, record->output)) return std::nullopt;
  if (!SameFile(record->output, path) && Exists(path)) return std::nullopt;
  return record;
}

util::Error BackupStore::PutBackOriginal(const std::string& path) const {
  if (util::Error err = checkFolders()) return err;
  const std::string backup = BackupFile(path);
  if (!Exists(backup)) return engine::errorNoBackup;
  const std::optional<BackupRecord> record = ReadBackupRecord(cacheDir_, path);
  const bool outputOurs = record && IsOwnOutput(*record, record->output);
  // Without a record (a backup of an older run) or with one still pending, whatever stands at
  // the path is the original or our output.
  const bool pathOurs =
      !record || record->pending || (outputOurs && SameFile(record->output, path));
  if (!pathOurs && Exists(path)) return errorChangedSinceCompressed;

  // Through a link only to our own output, which the link then still reaches; anything else
  // at the path (a link planted since, say) is replaced itself and its target never written.
  const bool throughLink = outputOurs && SameFile(record->output, path);
  util::CopySettings settings{
      .records = records_,
      .links = throughLink ? util::LinkRule::kFollow : util::LinkRule::kReplace,
      .makeFolders = true};
  if (record && record->original) {
    const engine::FileAttributes original = *record->original;
    // Never more open than the original, also before its mode is set exactly.
    settings.newFileMode = static_cast<mode_t>(original.mode);
    settings.modifiedTime = engine::ModifiedTimeOf(original);
    settings.beforeCommit = [original](int fd, bool destinationExists) {
      return GiveBackModeAndGroup(original, fd, destinationExists);
    };
  }
  if (util::Error err = util::CopyFileWith(backup, path, settings)) return err;

  if (record && outputOurs && !SameFile(record->output, path)) {
    std::error_code ec;
    fs::remove(record->output,
               ec);  // the conversion beside the original; a failure is not reported
  }
  if (util::Error err = DropOriginal(path)) {
    util::LogError("[task] drop backup of {}: {}", path, err.Text());  // the original is back
  }
  return {};
}

util::Result<std::string> BackupStore::BackUpReplaced(const std::string& output) const {
  std::error_code ec;
  if (!fs::exists(output, ec)) return {};
  const std::string target = BackupFile(output);
  // That name may hold the backup of another compression (of this process or another one);
  // it is never written over.
  if (fs::exists(target, ec) || ec) {
    return {{}, util::Error::New(output + ": a backup of this file is kept already; not replaced")};
  }
  if (util::Error err = copyIn(output, target)) return {{}, err};
  return {target, {}};
}

util::Error BackupStore::PutBackReplaced(const std::string& saved,
                                         const std::string& output) const {
  if (!saved.empty()) {
    if (util::Error err = cache_.Check(kBackupFolder)) return err;
    // The export's output is replaced itself, never written through a link.
    const util::CopySettings settings{
        .records = records_, .links = util::LinkRule::kReplace, .makeFolders = true};
    if (util::Error err = util::CopyFileWith(saved, output, settings)) return err;
    if (util::Error err = DropFile(saved)) util::LogError("[task] {}: {}", output, err.Text());
    return {};
  }
  std::error_code ec;
  fs::remove(output, ec);
  if (ec) return util::Error::New("remove " + output + ": " + ec.message());
  return {};
}

}  // namespace core::task
