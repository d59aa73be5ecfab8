#include "task/task_image.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/error_kinds.h"
#include "engine/pipeline.h"
#include "format/detect_format.h"
#include "imaging/thumbnail.h"
#include "task/cache_key.h"
#include "util/atomic_write.h"
#include "util/clean_path.h"
#include "util/file_copy.h"
#include "util/log.h"
#include "util/settings.h"

namespace core::task {

namespace fs = std::filesystem;

std::atomic<uint64_t> _uuid{0};
util::Mutex thumbnailLock;

namespace {

// The folder part of `path` up to its last "/", cleaned: "/" for "/a.jpg", "." without "/".
std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return util::CleanPath(std::string_view(path).substr(0, slash + 1));
}

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Two names of one file: equal once cleaned, or, where both exist, the same device and inode
// (a folder reached through a link, a relative and an absolute name).
bool samePath(const std::string& a, const std::string& b) {
  if (util::CleanPath(a) == util::CleanPath(b)) return true;
  std::error_code ec;
  bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

bool isWebp(const engine::CompressOptions* options) {
  return options != nullptr &&
         (options->format == "webp_lossy" || options->format == "webp_lossless");
}

util::Error removeError(const std::string& path, const std::error_code& ec) {
  return util::Error::New("remove " + path + ": " + ec.message());
}

// Deletes a cache file, then the key folders above it that became empty (a long key is cut
// into folder levels), up to but not including the cache folder `root`.
util::Error removeCacheFile(const std::string& file, const std::string& root) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return removeError(file, ec);
  const std::string cleanRoot = util::CleanPath(root);
  std::string dir = dirOf(file);
  while (dir != cleanRoot && dir.size() > cleanRoot.size() && dir.starts_with(cleanRoot)) {
    std::error_code dirEc;
    if (!fs::remove(dir, dirEc)) break;  // not empty (another image's key) or gone
    dir = dirOf(dir);
  }
  return {};
}

std::string backupRoot() { return util::JoinPath(util::CacheDir, kBackupFolder); }
std::string thumbnailRoot() { return util::JoinPath(util::CacheDir, kThumbnailFolder); }

util::Error makeFolder(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // 0777 less the umask
  if (ec) return util::Error::New("mkdir " + dir + ": " + ec.message());
  return {};
}

}  // namespace

TaskImage::TaskImage(uint64_t id, std::string path, int64_t originalSize)
    : ID(id), Path(std::move(path)), OriginalSize(originalSize) {}

std::shared_ptr<TaskImage> NewTaskImage(std::string path, int64_t size) {
  uint64_t id = _uuid.fetch_add(1) + 1;
  return std::make_shared<TaskImage>(id, std::move(path), size);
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

util::Error TaskImage::RemoveCacheFiles() {
  util::Error result;
  if (std::string backup = takeBackupPath(); !backup.empty()) {
    result = removeCacheFile(backup, backupRoot());
  }
  if (std::string thumbnail = takeThumbnailPath(); !thumbnail.empty()) {
    util::Error err = removeCacheFile(thumbnail, thumbnailRoot());
    if (!result) result = err;
  }
  return result;
}

std::string TaskImage::outputPathWith(const engine::CompressOptions* options) const {
  std::string out = options != nullptr && !options->output_dir.empty()
                        ? util::JoinPath(options->output_dir, baseOf(Path))
                        : Path;
  if (isWebp(options)) out += ".webp";
  return out;
}

bool TaskImage::isReplacingWith(const engine::CompressOptions* options) const {
  if (options == nullptr || options->output_dir.empty()) return true;
  return samePath(options->output_dir, dirOf(Path));
}

bool TaskImage::isReplacingWithDifferentFormatWith(const engine::CompressOptions* options) const {
  return isReplacingWith(options) && !samePath(outputPathWith(options), Path);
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

util::Error TaskImage::backup() {
  const std::string target = CacheFilePath(util::CacheDir, kBackupFolder, Path);
  if (util::Error err = makeFolder(dirOf(target))) return err;
  // CopyFile flushes the copy to disk before it names it, so the original may be replaced as
  // soon as this returns.
  if (util::Error err = util::CopyFile(Path, target)) return err;
  util::MutexLock f(&fieldMu_);
  backupPath_ = target;
  return {};
}

util::Error TaskImage::unbackup(bool convertedOutput, const std::string& output, bool* kept) {
  *kept = false;
  const std::string backup = backupPath();
  if (backup.empty()) return engine::errorNoBackup;
  // The put-back replaces Path whole or not at all; when it fails the backup is the only copy
  // of the original, so it stays on disk and recorded for a later attempt.
  if (util::Error err = util::CopyFile(backup, Path)) {
    *kept = true;
    return err;
  }
  util::Error result = removeCacheFile(backup, backupRoot());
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
    if (isCompressed_) return engine::errorAlreadyCompressed;
    options = option_;  // later requests apply to the next compression only
  }
  const engine::CompressOptions* opts = options.get();

  auto [format, detectErr] = format::DetectFileFormat(Path);
  if (detectErr) return detectErr;
  if (format != "jpg" && format != "png" && format != "gif") {
    return engine::errorFormatNotSupported;
  }

  const bool replacing = isReplacingWith(opts);
  // Without a backup a replacing compression could lose the original: it does not start.
  if (replacing) {
    if (util::Error err = backup()) return err;
  }

  const std::string output = outputPathWith(opts);
  const std::string toFormat = opts != nullptr ? opts->format : std::string();
  if (util::Error err = engine::doCompress(format, toFormat, Path, output, opts)) return err;
  util::Print("ti.OutputPath()) {}", output);

  const bool converted = replacing && isReplacingWithDifferentFormatWith(opts);
  auto [size, err] = engine::getFileSize(output);
  if (!err) {
    util::MutexLock f(&fieldMu_);
    compressedSize_ = size;
    if (size >= OriginalSize) err = engine::ErrorCompressLarger;
  }
  if (err) {
    // An exported image's original was never touched, so only a replaced one is put back.
    if (replacing) {
      bool kept = false;
      unbackup(converted, output, &kept);
      if (kept) {
        // The compressed bytes stand where the original stood and the backup holds the
        // original: recording that state lets a restore put it back, and keeps a new
        // compression from overwriting the backup with the compressed bytes.
        util::MutexLock f(&fieldMu_);
        isCompressed_ = true;
        compressedReplaced_ = true;
        compressedOutput_ = output;
        compressedConverted_ = converted;
      }
    }
    return err;
  }

  {
    util::MutexLock f(&fieldMu_);
    isCompressed_ = true;
    compressedReplaced_ = replacing;
    compressedOutput_ = output;
    compressedConverted_ = converted;
  }
  if (converted) {
    std::error_code ec;
    fs::remove(Path, ec);  // the backup keeps the original; a failure is not reported
  }
  return {};
}

util::Error TaskImage::Restore() {
  util::MutexLock lock(&mu_);
  bool replaced = false;
  bool converted = false;
  std::string output;
  {
    util::MutexLock f(&fieldMu_);
    if (!isCompressed_) return engine::errorNotCompressed;
    replaced = compressedReplaced_;
    converted = compressedConverted_;
    output = compressedOutput_;
  }
  if (replaced) {
    bool kept = false;
    util::Error err = unbackup(converted, output, &kept);
    if (kept) return err;  // still compressed, backup kept: a later restore can try again
  } else {
    std::error_code ec;
    fs::remove(output, ec);  // the exported output; a failure is not reported
  }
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
  auto [png, pngErr] = imaging::PNGImageToBytes(thumb);
  if (pngErr) return pngErr;
  const std::string target = CacheFilePath(util::CacheDir, kThumbnailFolder, Path);
  if (util::Error mkErr = makeFolder(dirOf(target))) return mkErr;

  auto [file, createErr] = util::AtomicFile::Create(target);
  if (createErr) return createErr;
  if (util::Error werr = file->Write(png)) return werr;
  // A new file is created with 0777 less the umask; a thumbnail is data, not a program.
  std::error_code ec;
  fs::permissions(file->temp_path(),
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove, ec);
  if (ec) return util::Error::New("chmod " + file->temp_path() + ": " + ec.message());
  if (util::Error cerr = file->Commit()) return cerr;

  util::MutexLock f(&fieldMu_);
  thumbnailPath_ = target;
  return {};
}

util::Result<std::string> TaskImage::ThumbnailImagePath() {
  if (std::string made = thumbnailPath(); !made.empty()) return {made, {}};
  util::MutexLock thumbnails(&thumbnailLock);
  util::MutexLock lock(&mu_);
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
