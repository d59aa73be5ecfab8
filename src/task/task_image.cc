#include "task/task_image.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/busy_paths.h"
#include "engine/error_kinds.h"
#include "engine/file_identity.h"
#include "engine/pipeline.h"
#include "engine/single_frame.h"
#include "format/detect_format.h"
#include "imaging/thumbnail.h"
#include "task/backup_record.h"
#include "task/cache_key.h"
#include "task/image_lock.h"
#include "task/restore_original.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/file_copy.h"
#include "util/log.h"
#include "util/path.h"

namespace core::task {

namespace fs = std::filesystem;

std::atomic<uint64_t> _uuid{0};
util::Mutex thumbnailLock;

namespace {

// The folder part of `path`, cleaned: "/" for "/a.jpg", "." without "/".
std::string dirOf(const std::string& path) { return util::CleanPath(util::PathDir(path)); }

bool isWebp(const engine::CompressOptions* options) {
  const engine::TargetFormat target = engine::TargetFormatOf(options);
  return target == engine::TargetFormat::kWebpLossy ||
         target == engine::TargetFormat::kWebpLossless;
}

util::Error removeError(const std::string& path, const std::error_code& ec) {
  return util::Error::New("remove " + path + ": " + ec.message());
}

// The files that images of this process are writing or have written and not restored: the
// original of an image compressed in place, the output of an exported one.
engine::BusyPaths& claimedFiles() {
  // Lives for the process: compressions may still run while static destructors do.
  static engine::BusyPaths* claims = new engine::BusyPaths();
  return *claims;
}

// One name for every spelling of a file: absolute, cleaned, with links in its folders and
// the file itself resolved.
std::string claimKey(const std::string& path) {
  auto absolute = util::AbsolutePath(path);
  const std::string name = absolute.err ? util::CleanPath(path) : absolute.value;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(name, ec);
  return ec ? name : resolved.string();
}

}  // namespace

TaskImage::TaskImage(uint64_t id, std::string path, int64_t originalSize, ImageFoldersRef folders)
    : ID(id), Path(std::move(path)), OriginalSize(originalSize), folders_(std::move(folders)) {}

std::shared_ptr<TaskImage> NewTaskImage(std::string path, int64_t size, ImageFoldersRef folders) {
  uint64_t id = _uuid.fetch_add(1) + 1;
  return std::make_shared<TaskImage>(id, std::move(path), size, std::move(folders));
}

std::string TaskImage::backupRoot() const {
  return util::JoinPath(folders_->cacheDir, kBackupFolder);
}

std::string TaskImage::thumbnailRoot() const {
  return util::JoinPath(folders_->cacheDir, kThumbnailFolder);
}

int64_t TaskImage::CompressedSize() const {
  util::MutexLock f(&fieldMu_);
  return compressedSize_;
}

bool TaskImage::IsCompressed() const {
  util::MutexLock f(&fieldMu_);
  return isCompressed_;
}

engine::CompressOptionsRef TaskImage::Option() const {
  util::MutexLock f(&fieldMu_);
  return option_;
}

std::string TaskImage::backupPath() const {
  util::MutexLock f(&fieldMu_);
  return backupPath_;
}

std::string TaskImage::thumbnailPath() const {
  util::MutexLock f(&fieldMu_);
  return thumbnailPath_;
}

void TaskImage::SetOption(engine::CompressOptionsRef option) {
  util::MutexLock f(&fieldMu_);
  option_ = std::move(option);
}

std::string TaskImage::takeBackupPath() {
  util::MutexLock f(&fieldMu_);
  return std::exchange(backupPath_, std::string());
}

std::string TaskImage::takeThumbnailPath() {
  util::MutexLock f(&fieldMu_);
  return std::exchange(thumbnailPath_, std::string());
}

util::Error TaskImage::Discard() {
  {
    util::MutexLock f(&fieldMu_);
    removed_ = true;
  }
  // A running compression may still need the backup to put the original back: wait for it.
  util::MutexLock lock(&mu_);
  releaseClaim();
  return RemoveCacheFiles();
}

void TaskImage::dropBackup() {
  // Dropped: a record is read only beside its backup, and the next backup writes a new one.
  RemoveBackupRecord(folders_->cacheDir, Path).IgnoreError();
  if (std::string backup = takeBackupPath(); !backup.empty()) {
    if (util::Error err = RemoveCacheFile(backup, backupRoot())) {
      util::LogError("[task] {}: {}", Path, err.Text());
    }
  }
}

util::Error TaskImage::RemoveCacheFiles() {
  util::Error result;
  if (std::string backup = takeBackupPath(); !backup.empty()) {
    result = RemoveCacheFile(backup, backupRoot());
    // Dropped: a record is read only beside its backup, and the next backup writes a new one.
    RemoveBackupRecord(folders_->cacheDir, Path).IgnoreError();
  }
  std::string exported;
  {
    util::MutexLock f(&fieldMu_);
    exported = std::exchange(exportBackup_, std::string());
  }
  if (!exported.empty()) {
    util::Error err = RemoveCacheFile(exported, backupRoot());
    if (!result) result = err;
  }
  if (std::string thumbnail = takeThumbnailPath(); !thumbnail.empty()) {
    util::Error err = RemoveCacheFile(thumbnail, thumbnailRoot());
    if (!result) result = err;
  }
  return result;
}

std::string TaskImage::outputPathWith(const engine::CompressOptions* options) const {
  std::string out = options != nullptr && !options->output_dir.empty()
                        ? util::JoinPath(options->output_dir, util::PathBase(Path))
                        : Path;
  if (isWebp(options)) out += ".webp";
  return out;
}

bool TaskImage::isReplacingWith(const engine::CompressOptions* options) const {
  if (options == nullptr || options->output_dir.empty()) return true;
  if (SameFile(options->output_dir, dirOf(Path))) return true;
  // An output that is the original itself behind a link would be written through the link.
  return claimKey(outputPathWith(options)) == claimKey(Path);
}

bool TaskImage::isReplacingWithDifferentFormatWith(const engine::CompressOptions* options) const {
  return isReplacingWith(options) && !SameFile(outputPathWith(options), Path);
}

std::string TaskImage::OutputPath() const { return outputPathWith(Option().get()); }

bool TaskImage::isReplacing() const { return isReplacingWith(Option().get()); }

bool TaskImage::isReplacingWithDifferentFormat() const {
  return isReplacingWithDifferentFormatWith(Option().get());
}

std::string TaskImage::OriginalImagePath() const {
  util::MutexLock f(&fieldMu_);
  return isCompressed_ && compressedReplaced_ ? backupPath_ : Path;
}

std::string TaskImage::CompressedImagePath() const {
  util::MutexLock f(&fieldMu_);
  return isCompressed_ ? compressedOutput_ : std::string();
}

util::Error TaskImage::backup(engine::FileIdentity* identity) {
  const std::string target = CacheFilePath(folders_->cacheDir, kBackupFolder, Path);
  auto before = engine::IdentifyFile(Path);
  if (before.err) return before.err;
  // CopyFile flushes the copy to disk before it names it, so the original may be replaced as
  // soon as this returns.
  if (util::Error err = copyIntoCache(Path, target)) return err;
  {
    util::MutexLock f(&fieldMu_);
    backupPath_ = target;
  }
  // A file written to during the copy leaves a backup that may hold neither version whole.
  auto after = engine::IdentifyFile(Path);
  if (after.err || after.value != before.value) {
    dropBackup();
    return engine::ChangedMeanwhileError(Path);
  }
  *identity = before.value;
  return {};
}

util::Error TaskImage::copyIntoCache(const std::string& from, const std::string& target) const {
  return WriteInKeyFolder(dirOf(target),
                          [&] { return util::CopyFile(from, target, folders_->tempRecords()); });
}

util::Error TaskImage::backupExisting(const std::string& output) {
  std::error_code ec;
  if (!fs::exists(output, ec)) return {};
  const std::string target = CacheFilePath(folders_->cacheDir, kBackupFolder, output);
  // That name may hold the backup of another compression (of this process or another one);
  // it is never written over.
  if (fs::exists(target, ec) || ec) {
    return util::Error::New(output + ": a backup of this file is kept already; not replaced");
  }
  if (util::Error err = copyIntoCache(output, target)) return err;
  util::MutexLock f(&fieldMu_);
  exportBackup_ = target;
  return {};
}

util::Error TaskImage::putBackExported(const std::string& output, bool ours) {
  std::string saved;
  {
    util::MutexLock f(&fieldMu_);
    saved = exportBackup_;
  }
  if (!ours) {
    // Someone replaced the output since: theirs stays, and so does what it replaced.
    util::LogError("[task] restore {}: {} is no longer the compressed output; left alone", Path,
                   output);
  } else if (!saved.empty()) {
    if (util::Error err = util::CopyFile(saved, output, folders_->tempRecords())) return err;
  } else {
    std::error_code ec;
    fs::remove(output, ec);
    if (ec) return removeError(output, ec);
  }
  dropExportBackup();
  return {};
}

void TaskImage::dropExportBackup() {
  std::string saved;
  {
    util::MutexLock f(&fieldMu_);
    saved = std::exchange(exportBackup_, std::string());
  }
  if (saved.empty()) return;
  if (util::Error err = RemoveCacheFile(saved, backupRoot())) {
    util::LogError("[task] {}: {}", Path, err.Text());
  }
}

bool TaskImage::userChangedSince() const {
  const std::optional<BackupRecord> record = ReadBackupRecord(folders_->cacheDir, Path);
  if (!record || record->pending) return false;
  std::error_code ec;
  if (!fs::exists(Path, ec)) return false;
  return !(IsOwnOutput(*record, record->output) && SameFile(record->output, Path));
}

bool TaskImage::adoptOwnOutput() {
  const std::string backup = CacheFilePath(folders_->cacheDir, kBackupFolder, Path);
  std::error_code ec;
  if (!fs::exists(backup, ec)) return false;
  const std::optional<BackupRecord> record = ReadBackupRecord(folders_->cacheDir, Path);
  // A pending record means a compression ended half-way: the file is the original or our
  // output, and the backup the original either way.
  if (!record || (!record->pending && !IsOwnOutput(*record, record->output))) return false;
  if (!record->pending && !SameFile(record->output, Path) && fs::exists(Path, ec)) return false;
  auto [size, sizeErr] = util::getFileSize(record->output);
  auto identity = engine::IdentifyFile(record->output);
  util::MutexLock f(&fieldMu_);
  isCompressed_ = true;
  compressedSize_ = sizeErr ? 0 : size;
  backupPath_ = backup;
  compressedReplaced_ = true;
  compressedOutput_ = record->output;
  compressedConverted_ = !SameFile(record->output, Path);
  outputIdentity_ = identity.value;
  return true;
}

util::Error TaskImage::unbackup(bool convertedOutput, const std::string& output, bool* kept) {
  *kept = false;
  const std::string backup = backupPath();
  if (backup.empty()) {
    *kept = true;  // nothing to put back: the compressed bytes are all the path holds
    return engine::errorNoBackup;
  }
  // Content the user made after the compression is newer than the backup: it stays.
  if (userChangedSince()) {
    *kept = true;
    return errorChangedSinceCompressed;
  }
  // The put-back replaces Path whole or not at all; when it fails the backup is the only copy
  // of the original, so it stays on disk and recorded for a later attempt.
  if (util::Error err = util::CopyFile(backup, Path, folders_->tempRecords())) {
    *kept = true;
    return err;
  }
  util::Error result = RemoveCacheFile(backup, backupRoot());
  // Dropped: a record is read only beside its backup, and the next backup writes a new one.
  RemoveBackupRecord(folders_->cacheDir, Path).IgnoreError();
  {
    util::MutexLock f(&fieldMu_);
    if (backupPath_ == backup) backupPath_.clear();
  }
  if (convertedOutput) {
    std::error_code ec;
    fs::remove(output, ec);  // the WebP beside the original; a failure is not reported
  }
  return result;
}

util::Error TaskImage::Compress() {
  util::MutexLock lock(&mu_);
  engine::CompressOptionsRef options;
  {
    util::MutexLock f(&fieldMu_);
    if (removed_) return util::Error::New(Path + ": removed from the list");
    if (isCompressed_) return engine::errorAlreadyCompressed;
    options = option_;  // later requests apply to the next compression only
  }
  const engine::CompressOptions* opts = options.get();

  auto [format, detectErr] = format::DetectFileFormat(Path);
  if (detectErr) return detectErr;
  if (!engine::CanCompress(format)) return engine::errorFormatNotSupported;
  // Refused before a backup is made: the file stays untouched and no backup is left.
  if (util::Error err = engine::RefuseAnimation(format, Path)) return err;

  // Another process (a command line beside the server) may be working on the same file.
  auto [fileLock, lockErr] = LockImage(folders_->cacheDir, Path);
  if (lockErr) return lockErr;
  const bool replacing = isReplacingWith(opts);
  const std::string output = outputPathWith(opts);
  // Two images of this process never write the same file: the second one fails instead of
  // destroying the first one's output (or its original, compressed in place).
  const std::string claim = claimKey(replacing ? Path : output);
  if (!claimedFiles().TryClaim(claim)) {
    return util::Error::New(output + ": the output of another image of the list; not replaced");
  }
  claim_ = claim;
  util::Error err = compressClaimed(format, replacing, output, opts);
  if (err) releaseClaim();
  return err;
}

util::Error TaskImage::compressClaimed(format::ImageFormat format, bool replacing,
                                       const std::string& output,
                                       const engine::CompressOptions* opts) {
  engine::ReplaceGuard guard;
  if (replacing) {
    // The file is still what an earlier compression in place wrote (in another process, or
    // before a restart): its backup holds the true original and must not be replaced by our
    // own output.
    if (adoptOwnOutput()) return engine::errorAlreadyCompressed;
    // Without a backup a replacing compression could lose the original: it does not start.
    engine::FileIdentity identity;
    if (util::Error err = backup(&identity)) return err;
    // Until the record says what was written, "pending" keeps this backup from being replaced.
    if (util::Error err = WriteBackupRecord(folders_->cacheDir, folders_->tempRecords(), Path,
                                            {true, output, {}})) {
      dropBackup();
      return err;
    }
    // The result replaces the original only while the path still names the file backed up.
    guard.path = Path;
    guard.unchanged = identity;
  } else {
    // An export over a file this run did not write keeps that file for a restore.
    if (util::Error err = backupExisting(output)) return err;
  }

  auto [written, err] =
      engine::doCompress(imaging::ToolRunner(folders_->binDir), folders_->tempRecords(), format,
                         engine::TargetFormatOf(opts), Path, output, opts, &guard);
  if (!written.committed) {
    // A failed run replaced nothing, so its backups have nothing left to keep.
    if (replacing) {
      dropBackup();
    } else {
      dropExportBackup();
    }
    return err;
  }
  util::Print("ti.OutputPath()) {}", output);

  const bool converted = replacing && isReplacingWithDifferentFormatWith(opts);
  if (!err) {
    util::MutexLock f(&fieldMu_);
    compressedSize_ = written.file.size;
    if (written.file.size >= OriginalSize) err = engine::ErrorCompressLarger;
  }
  // A converted original is deleted below: only while it is still the file backed up.
  if (!err && converted) {
    auto now = engine::IdentifyFile(Path);
    if (now.err || now.value != *guard.unchanged) {
      std::error_code ec;
      fs::remove(output, ec);
      dropBackup();
      return engine::ChangedMeanwhileError(Path);
    }
  }
  if (err) {
    if (replacing) {
      bool kept = false;
      // The compression's own error is the one reported; the put-back's is logged.
      if (util::Error putBack = unbackup(converted, output, &kept)) {
        util::LogError("[task] put back {} after a failed compression: {}", Path, putBack.Text());
      }
      if (kept) {
        // The compressed bytes stand where the original stood and the backup holds the
        // original: recording that state lets a restore put it back, and keeps a new
        // compression from overwriting the backup with the compressed bytes.
        util::MutexLock f(&fieldMu_);
        isCompressed_ = true;
        compressedReplaced_ = true;
        compressedOutput_ = output;
        compressedConverted_ = converted;
        return err;
      }
    } else if (util::Error putBack = putBackExported(output, true)) {
      // The output could not be taken away: it stays recorded, so a restore can try again.
      util::LogError("[task] {}: {}", output, putBack.Text());
      recordCompressed(false, false, output, written.file);
      return err;
    }
    return err;
  }

  recordCompressed(replacing, converted, output, written.file);
  if (converted) {
    std::error_code ec;
    fs::remove(Path, ec);  // the backup keeps the original; a failure is not reported
  }
  return {};
}

void TaskImage::recordCompressed(bool replaced, bool converted, const std::string& output,
                                 const engine::FileIdentity& written) {
  if (replaced) {
    // Dropped: the pending record stays, so the backup is kept and a restore still puts the
    // original back; only a later edit of the file is no longer told from our output.
    WriteBackupRecord(folders_->cacheDir, folders_->tempRecords(), Path, {false, output, written})
        .IgnoreError();
  }
  util::MutexLock f(&fieldMu_);
  isCompressed_ = true;
  compressedReplaced_ = replaced;
  compressedOutput_ = output;
  compressedConverted_ = converted;
  outputIdentity_ = written;
}

void TaskImage::releaseClaim() {
  if (!claim_.empty()) claimedFiles().Release(std::exchange(claim_, std::string()));
}

util::Error TaskImage::Restore() {
  util::MutexLock lock(&mu_);
  auto [fileLock, lockErr] = LockImage(folders_->cacheDir, Path);
  if (lockErr) return lockErr;
  // An image compressed in place by another process, or before a restart, is restored too.
  if (!IsCompressed()) adoptOwnOutput();
  bool replaced = false;
  bool converted = false;
  std::string output;
  engine::FileIdentity written;
  {
    util::MutexLock f(&fieldMu_);
    if (!isCompressed_) return engine::errorNotCompressed;
    replaced = compressedReplaced_;
    converted = compressedConverted_;
    output = compressedOutput_;
    written = outputIdentity_;
  }
  util::Error err;
  bool kept = false;
  if (replaced) {
    err = unbackup(converted, output, &kept);
  } else {
    // Only the file this compression wrote is taken away; another image's or the user's
    // later file at that path stays.
    auto now = engine::IdentifyFile(output);
    err = putBackExported(output, !now.err && now.value == written);
    kept = static_cast<bool>(err);
  }
  if (kept) {
    // Still compressed, backup kept: a later restore can try again. The caller may not
    // report the error, so the reason is logged here.
    util::LogError("[task] restore {}: {}", Path, err.Text());
    return err;
  }
  releaseClaim();
  util::MutexLock f(&fieldMu_);
  isCompressed_ = false;
  compressedSize_ = 0;
  compressedReplaced_ = false;
  compressedConverted_ = false;
  compressedOutput_.clear();
  return {};
}

util::Error TaskImage::initThumbnailPath() {
  auto [thumb, err] = imaging::MakeThumbnail(OriginalImagePath());
  if (err) return err;
  const auto png = imaging::PNGImageToBytes(thumb);
  if (png.err) return png.err;
  const std::string target = CacheFilePath(folders_->cacheDir, kThumbnailFolder, Path);
  // A thumbnail is data: a new one gets 0666 less the umask.
  if (util::Error werr = WriteInKeyFolder(dirOf(target), [&] {
        return util::WriteFileAtomic(target, png.value, folders_->tempRecords(), 0666);
      })) {
    return werr;
  }

  util::MutexLock f(&fieldMu_);
  thumbnailPath_ = target;
  return {};
}

util::Result<std::string> TaskImage::ThumbnailImagePath() {
  if (std::string made = thumbnailPath(); !made.empty()) return {made, {}};
  // The image's own lock first: waiting for this image's compression must not hold up the
  // thumbnails of every other image.
  util::MutexLock lock(&mu_);
  util::MutexLock thumbnails(&thumbnailLock);
  // Another request may have made it while this one waited for the locks.
  if (std::string made = thumbnailPath(); !made.empty()) return {made, {}};
  util::Error err = initThumbnailPath();
  return {thumbnailPath(), err};
}

std::string TaskImage::String() const {
  util::MutexLock f(&fieldMu_);
  std::string option = "<nil>";
  if (option_) {
    option = fmt::format("{{output_dir:{} format:{} targetSize:{} targetWidth:{} targetHeight:{}}}",
                         option_->output_dir, option_->format, option_->targetSize,
                         option_->targetWidth, option_->targetHeight);
  }
  return fmt::format(
      "{{ID:{} Path:{} OriginalSize:{} CompressedSize:{} IsCompressed:{} backupPath:{} "
      "thumbnailPath:{} Option:{}}}",
      ID, Path, OriginalSize, compressedSize_, isCompressed_, backupPath_, thumbnailPath_, option);
}

}  // namespace core::task
