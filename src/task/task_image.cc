#include "task/task_image.h"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/error_kinds.h"
#include "engine/pipeline.h"
#include "engine/single_frame.h"
#include "format/detect_format.h"
#include "task/backup_record.h"
#include "task/image_lock.h"
#include "util/log.h"
#include "util/path.h"

namespace core::task {

namespace fs = std::filesystem;

namespace {

// The folder part of `path`, cleaned: "/" for "/a.jpg", "." without "/".
void Rebind(engine::SeenFile& seen, const engine::FileIdentity& file) {
  seen.device = file.device;
  seen.inode = file.inode;
  seen.owner = ::geteuid();
}

std::string dirOf(const std::string& path) { return util::CleanPath(util::PathDir(path)); }

// What a conversion appends to the whole output name (a.jpg becomes a.jpg.webp); empty when
// the output keeps the source's format.
std::string_view convertedSuffix(const engine::CompressOptions* options) {
  switch (engine::TargetFormatOf(options)) {
    case engine::TargetFormat::kWebpLossy:
    case engine::TargetFormat::kWebpLossless:
      return ".webp";
    case engine::TargetFormat::kAvif:
      return ".avif";
    case engine::TargetFormat::kKeep:
    case engine::TargetFormat::kUnsupported:
      break;
  }
  return "";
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

TaskImage::TaskImage(uint64_t id, std::string path, int64_t originalSize, ImageFoldersRef folders,
                     ImageShared shared, std::optional<engine::SeenFile> seen)
    : ID(id),
      Path(std::move(path)),
      OriginalSize(originalSize),
      folders_(std::move(folders)),
      shared_(std::move(shared)),
      seen_(seen) {}

std::shared_ptr<TaskImage> NewTaskImage(std::atomic<uint64_t>& _uuid, std::string path,
                                        int64_t size, ImageFoldersRef folders, ImageShared shared,
                                        std::optional<engine::SeenFile> seen) {
  uint64_t id = _uuid.fetch_add(1) + 1;
  return std::make_shared<TaskImage>(id, std::move(path), size, std::move(folders),
                                     std::move(shared), seen);
}

BackupStore TaskImage::store() const {
  return BackupStore(folders_->cache(), folders_->tempRecords());
}

DifferenceCache TaskImage::differences() const {
  return DifferenceCache(folders_->cache(), folders_->tempRecords());
}

ThumbnailCache TaskImage::thumbnails() const {
  return ThumbnailCache(folders_->cache(), folders_->tempRecords());
}

int64_t TaskImage::CompressedSize() const {
  util::MutexLock f(&fieldMu_);
  return compressedSize_;
}

bool TaskImage::IsCompressed() const {
  util::MutexLock f(&fieldMu_);
  return outcome_.IsCompressed();
}

engine::CompressOptionsRef TaskImage::Option() const {
  util::MutexLock f(&fieldMu_);
  return option_;
}

std::string TaskImage::backupPath() const {
  util::MutexLock f(&fieldMu_);
  return outcome_.backupPath();
}

std::string TaskImage::thumbnailPath() const {
  util::MutexLock f(&fieldMu_);
  return thumbnailPath_;
}

ImageOutcome TaskImage::Outcome() const {
  util::MutexLock f(&fieldMu_);
  return outcome_;
}

void TaskImage::SetOption(engine::CompressOptionsRef option) {
  util::MutexLock f(&fieldMu_);
  option_ = std::move(option);
}

void TaskImage::apply(ImageOutcome outcome, engine::BusyPathClaim claim,
                      std::optional<int64_t> compressedSize) {
  {
    util::MutexLock f(&fieldMu_);
    outcome_ = std::move(outcome);
    claim_ = std::move(claim);
    if (compressedSize) compressedSize_ = *compressedSize;
  }
  // Counted before the map is deleted: a map written meanwhile is seen as stale by its writer
  // (task/score_keeper.h) or deleted here.
  ++changes_;
  if (util::Error err = differences().Remove(Path)) {
    util::LogWarn("[task] difference map of {}: {}", Path, err.Text());
  }
}

util::Error TaskImage::Discard() {
  {
    util::MutexLock f(&fieldMu_);
    removed_ = true;
  }
  ++changes_;
  // A running compression may still need the backup to put the original back: wait for it.
  util::MutexLock lock(&mu_);
  {
    util::MutexLock f(&fieldMu_);
    claim_.Release();
  }
  return RemoveCacheFiles();
}

util::Error TaskImage::RemoveCacheFiles() {
  ImageOutcome outcome;
  std::string thumbnail;
  {
    // Taken in one step, so that two removers never both act on the same file.
    util::MutexLock f(&fieldMu_);
    outcome = std::exchange(outcome_, outcome_.WithoutBackups());
    thumbnail = std::exchange(thumbnailPath_, std::string());
  }
  const BackupStore backups = store();
  util::Error result;
  if (!outcome.backupPath().empty()) result = backups.DropOriginal(Path);
  if (!outcome.replacedBackup().empty()) {
    util::Error err = backups.DropFile(outcome.replacedBackup());
    if (!result) result = err;
  }
  if (!thumbnail.empty()) {
    util::Error err = thumbnails().Remove(thumbnail);
    if (!result) result = err;
  }
  ++changes_;
  if (util::Error err = differences().Remove(Path); err && !result) result = err;
  return result;
}

std::string TaskImage::outputPathWith(const engine::CompressOptions* options) const {
  std::string out = options != nullptr && !options->output_dir.empty()
                        ? util::JoinPath(options->output_dir, util::PathBase(Path))
                        : Path;
  out += convertedSuffix(options);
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

TaskImage::Plan TaskImage::planWith(const engine::CompressOptions* options) const {
  return {isReplacingWith(options), isReplacingWithDifferentFormatWith(options),
          outputPathWith(options)};
}

std::string TaskImage::OutputPath() const { return outputPathWith(Option().get()); }

bool TaskImage::isReplacing() const { return isReplacingWith(Option().get()); }

bool TaskImage::isReplacingWithDifferentFormat() const {
  return isReplacingWithDifferentFormatWith(Option().get());
}

std::string TaskImage::OriginalImagePath() const {
  util::MutexLock f(&fieldMu_);
  return outcome_.OriginalImagePath(Path);
}

std::string TaskImage::CompressedImagePath() const {
  util::MutexLock f(&fieldMu_);
  return outcome_.output();
}

ImageOutcome TaskImage::compressedOutcome(const Plan& plan, const OriginalBackup& backup,
                                          const std::string& replacedBackup,
                                          const engine::FileIdentity& written) const {
  if (!plan.replacing) return ImageOutcome::Exported(plan.output, replacedBackup, written);
  if (plan.converted) {
    return ImageOutcome::ReplacedByConversion(plan.output, backup.file, written, backup.attributes);
  }
  return ImageOutcome::Replaced(Path, backup.file, written, backup.attributes);
}

// The one way out of a compression that fails: it undoes what the steps so far have done, in
// reverse, on every return before Commit. Before the output is committed, the copies made for
// the run are dropped (the original never left its path). After, the replaced file comes back
// from its copy; when that cannot be done, the image keeps the compressed outcome with the
// copy, so that a restore can try again and a new compression never backs up the compressed
// bytes as the original.
class TaskImage::Rollback {
 public:
  Rollback(TaskImage& image, const Plan& plan, engine::BusyPathClaim claim)
      : image_(image), plan_(plan), store_(image.store()), claim_(std::move(claim)) {}
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;

  void BackedUp(OriginalBackup backup) { backup_ = std::move(backup); }
  void SavedReplaced(std::string copy) { replacedBackup_ = std::move(copy); }
  void Committed(const engine::FileIdentity& written) {
    committed_ = true;
    written_ = written;
  }
  // A converted original was changed by someone during the run: theirs stays, not the backup.
  void OriginalChanged() { originalChanged_ = true; }
  const OriginalBackup& backup() const { return backup_; }

  // The run succeeded: its outcome and the claim on its output go to the image.
  void Commit() {
    done_ = true;
    image_.apply(outcome(), std::move(claim_));
  }

  ~Rollback() {
    if (done_) return;
    if (!committed_) {
      dropCopies();
      return;
    }
    if (util::Error err = putBack()) {
      // The compression's own error is the one reported; the put-back's is logged.
      util::LogError("[task] put back {} after a failed compression: {}",
                     plan_.replacing ? image_.Path : plan_.output, err.Text());
      image_.apply(outcome(), std::move(claim_));
    }
  }

 private:
  ImageOutcome outcome() const {
    return image_.compressedOutcome(plan_, backup_, replacedBackup_, written_);
  }

  // Nothing was replaced: the copies have nothing left to keep.
  void dropCopies() {
    if (!backup_.file.empty()) {
      if (util::Error err = store_.DropOriginal(image_.Path)) {
        util::LogError("[task] {}: {}", image_.Path, err.Text());
        image_.apply(ImageOutcome::NotCompressed(backup_.file), {});  // Remove deletes it
      }
    }
    if (!replacedBackup_.empty()) {
      if (util::Error err = store_.DropFile(replacedBackup_)) {
        util::LogError("[task] {}: {}", image_.Path, err.Text());
      }
    }
  }

  util::Error putBack() {
    if (!plan_.replacing) return store_.PutBackReplaced(replacedBackup_, plan_.output);
    if (originalChanged_) {
      std::error_code ec;
      fs::remove(plan_.output, ec);  // our WebP or AVIF; a failure is not reported
      dropCopies();
      return {};
    }
    return store_.PutBackOriginal(image_.Path);
  }

  TaskImage& image_;
  const Plan& plan_;
  const BackupStore store_;
  engine::BusyPathClaim claim_;
  OriginalBackup backup_;
  std::string replacedBackup_;
  engine::FileIdentity written_;
  bool committed_ = false;
  bool originalChanged_ = false;
  bool done_ = false;
};

bool TaskImage::adoptOwnOutput() {
  const std::optional<BackupRecord> record = store().OwnOutputRecord(Path);
  if (!record) return false;
  auto identity = engine::IdentifyFile(record->output);
  const std::string backup = store().BackupFile(Path);
  ImageOutcome outcome =
      SameFile(record->output, Path)
          ? ImageOutcome::Replaced(Path, backup, identity.value, record->original)
          : ImageOutcome::ReplacedByConversion(record->output, backup, identity.value,
                                               record->original);
  apply(std::move(outcome), {}, identity.err ? 0 : identity.value.size);
  return true;
}

util::Error TaskImage::Compress(const util::CancelToken* stop) {
  util::MutexLock lock(&mu_);
  engine::CompressOptionsRef options;
  std::optional<engine::SeenFile> seen;
  {
    util::MutexLock f(&fieldMu_);
    if (removed_) return util::Error::New(Path + ": removed from the list");
    if (outcome_.IsCompressed()) return engine::errorAlreadyCompressed;
    options = option_;  // later requests apply to the next compression only
    seen = seen_;
  }
  const engine::CompressOptions* opts = options.get();
  // A path that no longer holds the file that was added is refused before anything is read
  // or backed up; the run binds to the file again when it opens it.
  if (seen) {
    if (util::Error err = engine::OpenBoundInput(Path, &*seen).err) return err;
  }

  auto [format, detectErr] = format::DetectFileFormat(Path);
  if (detectErr) return detectErr;
  if (!engine::CanCompress(format)) return engine::errorFormatNotSupported;
  // Refused before a backup is made: the file stays untouched and no backup is left.
  if (util::Error err = engine::RefuseAnimation(format, Path)) return err;

  // Another process (a command line beside the server) may be working on the same file.
  auto [fileLock, lockErr] = LockImage(folders_->cache(), Path);
  if (lockErr) return lockErr;
  const Plan plan = planWith(opts);
  // Two images of this process never write the same file: the second one fails instead of
  // destroying the first one's output (or its original, compressed in place).
  engine::BusyPathClaim claim(shared_.paths->outputs,
                              claimKey(plan.replacing ? Path : plan.output));
  if (!claim.claimed()) {
    return util::Error::New(plan.output +
                            ": the output of another image of the list; not replaced");
  }
  // The file is still what an earlier compression in place wrote (in another process, or
  // before a restart): its backup holds the true original and must not be replaced by our own
  // output.
  if (plan.replacing && adoptOwnOutput()) return engine::errorAlreadyCompressed;

  Rollback rollback(*this, plan, std::move(claim));
  const BackupStore backups = store();
  engine::ReplaceGuard guard;
  if (plan.replacing) {
    // Without a backup a replacing compression could lose the original: it does not start.
    auto [backup, err] = backups.BackUpOriginal(Path, plan.output);
    if (err) return err;
    rollback.BackedUp(backup);
    // The result replaces the original only while the path still names the file backed up.
    guard.path = Path;
    guard.unchanged = backup.identity;
  } else {
    // An export over a file this run did not write keeps that file for a restore.
    auto [saved, err] = backups.BackUpReplaced(plan.output);
    if (err) return err;
    rollback.SavedReplaced(saved);
  }

  auto [written, runErr] = engine::doCompress(
      imaging::ToolRunner(folders_->binDir, folders_->toolLimits, stop), folders_->tempRecords(),
      *shared_.paths, format, engine::TargetFormatOf(opts), Path, plan.output, opts, &guard,
      seen ? &*seen : nullptr);
  if (!written.committed) return runErr;
  {
    // In place, the path now holds the result (through its link, if it has one): that is what
    // a compression after a restore, or the restore itself, will find there.
    util::MutexLock f(&fieldMu_);
    if (seen_) {
      seen_ = written.input;
      if (plan.replacing && !plan.converted) Rebind(*seen_, written.file);
    }
  }
  rollback.Committed(written.file);
  util::Print("ti.OutputPath()) {}", plan.output);
  // The output that cannot be examined is undone like one that is too large.
  if (runErr) return runErr;
  {
    util::MutexLock f(&fieldMu_);
    compressedSize_ = written.file.size;
  }
  if (written.file.size >= OriginalSize) return engine::ErrorCompressLarger;
  // A converted original is deleted below: only while it is still the file backed up.
  if (plan.converted) {
    auto now = engine::IdentifyFile(Path);
    if (now.err || now.value != rollback.backup().identity) {
      rollback.OriginalChanged();
      return engine::ChangedMeanwhileError(Path);
    }
  }

  if (plan.replacing) {
    // Dropped: the pending record stays, so the backup is kept and a restore still puts the
    // original back; only a later edit of the file is no longer told from our output.
    backups.RecordWritten(Path, rollback.backup(), plan.output, written.file).IgnoreError();
  }
  rollback.Commit();
  if (plan.converted) {
    std::error_code ec;
    fs::remove(Path, ec);  // the backup keeps the original; a failure is not reported
  }
  return {};
}

util::Error TaskImage::putBackExported(const ImageOutcome& outcome) const {
  const std::string& output = outcome.output();
  auto now = engine::IdentifyFile(output);
  if (!now.err && now.value == outcome.written()) {
    return store().PutBackReplaced(outcome.replacedBackup(), output);
  }
  // Someone replaced the output since: theirs stays, and so does what it replaced.
  util::LogError("[task] restore {}: {} is no longer the compressed output; left alone", Path,
                 output);
  if (!outcome.replacedBackup().empty()) {
    if (util::Error err = store().DropFile(outcome.replacedBackup())) {
      util::LogError("[task] {}: {}", Path, err.Text());
    }
  }
  return {};
}

util::Error TaskImage::Restore() {
  util::MutexLock lock(&mu_);
  auto [fileLock, lockErr] = LockImage(folders_->cache(), Path);
  if (lockErr) return lockErr;
  // An image compressed in place by another process, or before a restart, is restored too.
  if (!IsCompressed()) adoptOwnOutput();
  const ImageOutcome outcome = Outcome();
  util::Error err;
  switch (outcome.kind()) {
    case ImageOutcome::Kind::kNotCompressed:
      return engine::errorNotCompressed;
    case ImageOutcome::Kind::kReplaced:
    case ImageOutcome::Kind::kReplacedByConversion:
      // Without its recorded backup (removed from the list meanwhile) nothing is put back.
      err = outcome.backupPath().empty() ? engine::errorNoBackup : store().PutBackOriginal(Path);
      break;
    case ImageOutcome::Kind::kExported:
      err = putBackExported(outcome);
      break;
  }
  if (err) {
    // Still compressed, backup kept: a later restore can try again. The caller may not
    // report the error, so the reason is logged here.
    util::LogError("[task] restore {}: {}", Path, err.Text());
    return err;
  }
  apply(ImageOutcome::NotCompressed(), {}, 0);
  return {};
}

util::Result<std::string> TaskImage::ThumbnailImagePath() {
  if (std::string made = thumbnailPath(); !made.empty()) return {made, {}};
  // The image's own lock first: waiting for this image's compression must not hold up the
  // thumbnails of every other image.
  util::MutexLock lock(&mu_);
  util::MutexLock one(shared_.thumbnailLock.get());
  // Another request may have made it while this one waited for the locks.
  if (std::string made = thumbnailPath(); !made.empty()) return {made, {}};
  auto [made, err] = thumbnails().Make(Path, OriginalImagePath());
  if (err) return {{}, err};
  util::MutexLock f(&fieldMu_);
  thumbnailPath_ = made;
  return {made, {}};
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
      ID, Path, OriginalSize, compressedSize_, outcome_.IsCompressed(), outcome_.backupPath(),
      thumbnailPath_, option);
}

}  // namespace core::task
