#include "engine/pipeline.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/busy_paths.h"
#include "engine/carry_metadata.h"
#include "engine/error_kinds.h"
#include "engine/input_binding.h"
#include "engine/pixel_limit.h"
#include "engine/single_frame.h"
#include "engine/target_size_search.h"
#include "engine/temp_name.h"
#include "engine/truncate.h"
#include "format/detect_format.h"
#include "imaging/compress_avif.h"
#include "imaging/compress_gif.h"
#include "imaging/compress_jpeg.h"
#include "imaging/compress_png.h"
#include "imaging/webp_upright.h"
#include "util/cancel_token.h"
#include "util/file.h"
#include "util/file_copy.h"
#include "util/log.h"
#include "util/path.h"
#include "util/private_folder.h"
#include "util/shared_folder.h"
#include "util/temp_record.h"

namespace core::engine {
namespace {

// The search aims at 95% of the request, with a tolerance of 5% of the request either side,
// so the accepted band runs from about 90% to 100% of what was asked for.
constexpr double kTargetFactor = 0.95;
constexpr double kTolerance = 0.05 / 0.95;

// An output that did not exist gets these bits less the umask; one it replaces keeps its own.
constexpr mode_t kNewFileMode = 0644;

// Removes the temporary files beside the user's on every way out of a run; a private folder
// removes its own.
class TempFiles {
 public:
  explicit TempFiles(const TempPaths& paths) : paths_(paths) {}
  ~TempFiles() {
    util::RemoveQuietly(paths_.input);
    util::RemoveQuietly(paths_.output);
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;

 private:
  const TempPaths& paths_;
};

// Copies the whole file open at `from` into the new private file `to`.
util::Error CopyFromDescriptor(int from, const std::string& to) {
  platform::UniqueFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return util::ErrnoError("open " + to, errno);
  std::vector<uint8_t> buf(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::ErrnoError("read " + to, errno);
    if (n == 0) break;
    if (util::Error err = util::WriteAll(out.get(), {buf.data(), static_cast<size_t>(n)}, to)) {
      return err;
    }
    at += n;
  }
  if (::close(out.Release()) != 0) return util::ErrnoError("close " + to, errno);
  return {};
}

// The tools read the image under a temporary name, made from the descriptor the input was
// checked through: a hard link to that very file, so that the original never leaves its path,
// or a private copy where the file system cannot link.
util::Error MakeTempInput(const BoundInput& input, const std::string& tempInput) {
  const std::string self = "/proc/self/fd/" + std::to_string(input.fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempInput.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return {};
  }
  const int linkErrno = errno;
  util::Error copyErr = CopyFromDescriptor(input.fd.get(), tempInput);
  if (!copyErr) return {};
  util::RemoveQuietly(tempInput);
  return util::Error::New(input.resolved + ": " + std::strerror(linkErrno) +
                          "; copy: " + copyErr.Text());
}

// Where a run's result is renamed to: `output` itself, or, when `output` is the input's own
// path and holds a link to the input, the file the link leads to (the link stays). Anything
// else at `output` that is not a plain file of this user's, or the input itself, is refused:
// nothing is ever written through a link or into another account's file.
util::Result<std::string> OutputTarget(const std::string& output, const std::string& input,
                                       const BoundInput& bound) {
  struct stat st {};
  if (::lstat(output.c_str(), &st) != 0) return {output, {}};
  auto isInput = [&](const struct stat& s) {
    return s.st_dev == bound.now.device && s.st_ino == bound.now.inode;
  };
  if (S_ISLNK(st.st_mode)) {
    struct stat reached {};
    if (output == input && ::stat(output.c_str(), &reached) == 0 && isInput(reached)) {
      return {bound.resolved, {}};
    }
    return {"", errorOutputNotRegularFile};
  }
  if (!S_ISREG(st.st_mode)) return {"", errorOutputNotRegularFile};
  if (st.st_uid != ::geteuid() && !isInput(st)) return {"", errorOutputNotRegularFile};
  return {output, {}};
}

// The bits a new output gets (less the umask): a result beside its input stands in for it (a
// conversion in place removes the original) and is never more open than the input; a result
// elsewhere is a new file of the user's like any other.
mode_t NewOutputMode(const BoundInput& input, const std::string& output) {
  struct stat st {};
  if (util::PathDir(output) != util::PathDir(input.resolved) || ::fstat(input.fd.get(), &st) != 0) {
    return kNewFileMode;
  }
  return st.st_mode & kNewFileMode;
}

// Where the temporaries of one run live: beside the input and the output, or in a private
// folder in the output's folder when either folder is one other accounts may write.
struct WorkPlace {
  TempPaths temp;
  std::unique_ptr<util::PrivateFolder> privateFolder;
  util::TempRecord record;
};

util::Result<WorkPlace> PlaceTemporaries(const std::string& resolvedInput,
                                         const std::string& output,
                                         const util::TempRecords& records) {
  WorkPlace place;
  place.temp = MakeTempPaths(resolvedInput, output);
  const std::string outputFolder = util::PathDir(output);
  if (!util::IsSharedFolder(util::PathDir(resolvedInput)) && !util::IsSharedFolder(outputFolder)) {
    // Written before the temporaries exist and removed after they are gone, so a start after a
    // crash finds whatever this run left.
    place.record = records.Write({place.temp.input, place.temp.output});
    return {std::move(place), {}};
  }
  auto [folder, err] = util::PrivateFolder::Make(outputFolder, records);
  if (err) return {{}, err};
  place.temp.input = folder->PathOf(place.temp.filename);
  place.temp.output = folder->PathOf(place.temp.filename + ".out");
  place.privateFolder = std::move(folder);
  return {std::move(place), {}};
}

// The tools and the searches take dimensions as 32-bit signed numbers; a larger request must
// fail rather than be cut to its low bits (2^32 + 1 would become 1).
util::Error CheckDimensions(const CompressOptions* options) {
  constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
  if (options == nullptr) return {};
  if (options->targetWidth > kMax || options->targetHeight > kMax) {
    return util::Error::New(fmt::format("requested size {}x{} exceeds {} pixels on a side",
                                        options->targetWidth, options->targetHeight, kMax));
  }
  return {};
}

using format::ImageFormat;

// Only called once CheckDimensions has passed.
CompressOption MakeCompressOption(ImageFormat format, const CompressOptions& options) {
  CompressOption option;
  option.targetWidth = static_cast<int32_t>(options.targetWidth);
  option.targetHeight = static_cast<int32_t>(options.targetHeight);
  if (format == ImageFormat::kJpg) {
    option.initQuality = 67;
    option.minQuality = 20;
    option.maxQuality = 100;
  }
  return option;
}

bool HasTargetSize(const CompressOptions* options) {
  return options != nullptr && options->targetSize > 0;
}

// The format the tool chain of RunToolChain writes.
ImageFormat OutputFormat(ImageFormat format, TargetFormat toFormat,
                         const CompressOptions* options) {
  if (HasTargetSize(options)) return format;
  if (toFormat == TargetFormat::kWebpLossy || toFormat == TargetFormat::kWebpLossless) {
    return ImageFormat::kWebp;
  }
  if (toFormat == TargetFormat::kAvif) return ImageFormat::kAvif;
  return format;
}

// AVIF is written from JPEG and PNG sources only, and never by a size search (whose result
// would keep the source's format under an ".avif" name): refused before anything is made.
util::Error RefuseAvif(ImageFormat format, TargetFormat toFormat, const CompressOptions* options) {
  if (toFormat != TargetFormat::kAvif) return {};
  if (HasTargetSize(options)) return errorFormatNotSupported;
  if (format != ImageFormat::kJpg && format != ImageFormat::kPng) return errorFormatNotSupported;
  return {};
}

util::Error RunToolChain(const imaging::ToolRunner& tools, const util::TempRecords& records,
                         ImageFormat format, TargetFormat toFormat, const std::string& input,
                         const std::string& output, const CompressOptions* options) {
  if (HasTargetSize(options)) {
    // The target format is not consulted: the search keeps the source format.
    const int64_t target =
        TruncateToInt64(static_cast<double>(options->targetSize) * kTargetFactor);
    const CompressOption option = MakeCompressOption(format, *options);
    switch (format) {
      case ImageFormat::kGif:
        return CompressGif(tools, input, output, target, kTolerance, option).err;
      case ImageFormat::kJpg:
        return CompressJPEG(tools, input, output, target, kTolerance, option).err;
      case ImageFormat::kPng:
        return CompressPNG(tools, input, output, target, kTolerance, option).err;
      default:
        return errorFormatNotSupported;
    }
  }
  // The encoder gets the source as it is shown: upright, and in RGB.
  switch (toFormat) {
    case TargetFormat::kWebpLossless:
      return imaging::CompressWebpUpright(tools, records, format, input, output, true).err;
    case TargetFormat::kWebpLossy:
      return imaging::CompressWebpUpright(tools, records, format, input, output, false).err;
    case TargetFormat::kAvif:
      return imaging::CompressAvif(tools, records, format, input, output).err;
    case TargetFormat::kUnsupported:
      return errorFormatNotSupported;
    case TargetFormat::kKeep:
      break;
  }
  switch (format) {
    case ImageFormat::kGif: {
      imaging::GifOption gif{output, 0, 0};
      return imaging::DoGifsicle(tools, input, &gif).err;
    }
    case ImageFormat::kJpg:
      return imaging::Cjpeg(tools, input, output).err;
    case ImageFormat::kPng:
      return imaging::CompressPng(tools, input, output).err;
    default:
      return errorFormatNotSupported;
  }
}

// The user knows the paths they gave, not the temporary names the tools worked on: an error
// whose text names a temporary file names the file it stands for instead. An error without
// such a name is returned as it is, so error kinds keep their identity.
util::Error NameUserPaths(const util::Error& err, const TempPaths& temp,
                          const std::string& inputPath, const std::string& outputPath) {
  if (!err) return err;
  std::string text = err.Text();
  bool changed = false;
  // The output's name is the input's plus ".out" when both lie in one folder: it goes first.
  for (const auto& [from, to] : {std::pair{temp.output, outputPath}, {temp.input, inputPath}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      at += to.size();
      changed = true;
    }
  }
  return changed ? util::Error::New(std::move(text)) : err;
}

// The modification time the result takes over from the open input: none when the options ask
// for the time of the compression.
std::optional<timespec> TimeToKeep(int input, const CompressOptions* options) {
  if (options != nullptr && !options->keepDates) return std::nullopt;
  struct stat st {};
  if (::fstat(input, &st) != 0) return std::nullopt;
  return st.st_mtim;
}

// Whether two paths name one file: the same file behind links, or the same name once made
// absolute and cleaned (for a file that does not exist yet).
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  auto absA = util::AbsolutePath(a);
  auto absB = util::AbsolutePath(b);
  return !absA.err && !absB.err && absA.value == absB.value;
}

// Puts the file `a` at `b`: `b` is replaced whole or not at all (the bytes go to a temporary
// file that is flushed and renamed over it), so a crash or a failure never leaves it truncated.
util::Error Commit(const std::string& a, const std::string& b, const util::TempRecords& records,
                   const ReplaceGuard* guard, std::optional<timespec> modifiedTime,
                   util::LinkRule links = util::LinkRule::kReplace,
                   mode_t newFileMode = kNewFileMode) {
  util::CopySettings settings{
      .records = records, .newFileMode = newFileMode, .links = links, .modifiedTime = modifiedTime};
  settings.onCreateFailed = [](const util::Error& err) {
    util::Print("打开文件 b 出错: {}", err.Text());
  };
  if (guard != nullptr && guard->unchanged) {
    settings.beforeReplace = [guard]() -> util::Error {
      auto now = IdentifyFile(guard->path);
      if (now.err || now.value != *guard->unchanged) return ChangedMeanwhileError(guard->path);
      return {};
    };
  }
  return util::CopyFileWith(a, b, settings);
}

}  // namespace

bool CanCompress(ImageFormat format) {
  return format == ImageFormat::kJpg || format == ImageFormat::kPng || format == ImageFormat::kGif;
}

util::Result<CompressedOutput> doCompress(const imaging::ToolRunner& tools,
                                          const util::TempRecords& records, PathRegistry& paths,
                                          ImageFormat format, TargetFormat toFormat,
                                          const std::string& inputPath,
                                          const std::string& outputPath,
                                          const CompressOptions* options, const ReplaceGuard* guard,
                                          const SeenFile* seen) {
  if (util::Error err = CheckDimensions(options)) return {{}, err};
  // Tools run in the tool folder: every path they get must be absolute.
  auto input = util::AbsolutePath(inputPath);
  auto output = util::AbsolutePath(outputPath);
  if (input.err || output.err) {
    util::LogError("rename error {}", (input.err ? input.err : output.err).Text());
    return {{}, errorRenameFilename};
  }
  // Nothing is opened, made, linked or written for a conversion no tool chain can make.
  if (util::Error err = RefuseAvif(format, toFormat, options)) return {{}, err};
  // One run per input path at a time, as when the input was renamed away during a run.
  BusyPathClaim claim(paths.inputs, input.value);
  if (!claim.claimed()) {
    util::LogError("rename error {}", inputPath + ": a compression of this file is running");
    return {{}, errorRenameFilename};
  }
  // Everything below reads the file that was checked, through this one descriptor.
  auto [bound, openErr] = OpenBoundInput(input.value, seen);
  if (openErr == errorChangedSinceAdded) return {{}, openErr};
  if (openErr) {
    util::LogError("rename error {}", openErr.Text());
    return {{}, errorRenameFilename};
  }
  const std::string boundPath = "/proc/self/fd/" + std::to_string(bound.fd.get());
  // Nothing is made, linked or written for a file no tool chain can compress whole.
  if (util::Error err = RefuseAnimation(format, boundPath)) return {{}, err};
  if (util::Error err = CheckPixelLimit(tools, format, toFormat, options, boundPath)) {
    return {{}, err};
  }
  auto [target, targetErr] = OutputTarget(output.value, input.value, bound);
  if (targetErr) return {{}, targetErr};

  auto [place, placeErr] = PlaceTemporaries(bound.resolved, target, records);
  if (placeErr) {
    util::LogError("rename error {}", placeErr.Text());
    return {{}, errorRenameFilename};
  }
  const TempPaths& temp = place.temp;
  const std::optional<timespec> keptTime = TimeToKeep(bound.fd.get(), options);
  if (util::Error err = MakeTempInput(bound, temp.input)) {
    util::LogError("rename error {}", err.Text());
    return {{}, errorRenameFilename};
  }
  // A private folder removes what it holds through its own descriptor, never by path.
  std::optional<TempFiles> cleanup;
  if (!place.privateFolder) cleanup.emplace(temp);

  util::LogInfo("doCompress Option: {}", OptionsText(options));
  util::Error result =
      RunToolChain(tools, records, format, toFormat, temp.input, temp.output, options);
  // Before the size is judged: the result's size is the size of the file delivered. The
  // target-size search carries every trial it judges, so its result is carried already (and
  // colours converted through a profile must not be converted twice).
  if (!result && !tools.Cancelled() && !HasTargetSize(options)) {
    result = CarryMetadata(temp.input, temp.output);
  }
  // A cancelled run replaces nothing, whichever step noticed; its temporaries go below.
  if (tools.Cancelled()) result = util::CancelledError();
  if (!result && guard != nullptr && guard->smallerThan >= 0) {
    auto size = util::getFileSize(temp.output);
    if (!size.err && size.value >= guard->smallerThan) result = ErrorCompressLarger;
  }
  if (!result) {
    util::Print("cp {} {}", temp.output, outputPath);
    result = Commit(temp.output, target, records, guard, keptTime, util::LinkRule::kReplace,
                    NewOutputMode(bound, target));
  }
  if (result) return {{}, NameUserPaths(result, temp, inputPath, outputPath)};

  // Every step is done: what the caller is told is the file as it now stands at its path.
  CompressedOutput committed;
  committed.committed = true;
  committed.format = OutputFormat(format, toFormat, options);
  committed.input = bound.now;
  auto identity = IdentifyFile(outputPath);
  if (identity.err) return {committed, identity.err};
  committed.file = identity.value;
  return {committed, {}};
}

CompressSyncResult CompressSync(const imaging::ToolRunner& tools, const util::TempRecords& records,
                                PathRegistry& paths, const std::string& path,
                                const CompressOptions* options) {
  CompressSyncResult result;
  auto detected = format::DetectFileFormat(path);
  result.type = detected.value;
  if (detected.err) {
    result.err = detected.err;
    return result;
  }
  if (!CanCompress(result.type)) {
    result.err = errorFormatNotSupported;
    return result;
  }
  const std::string outputPath =
      util::JoinPath(options ? options->output_dir : "", util::PathBase(path));

  // Written over the input itself, only a smaller result may replace it, and only while the
  // input is still the file the run started from.
  ReplaceGuard guard;
  const bool overInput = SameFile(path, outputPath);
  if (overInput) {
    auto identity = IdentifyFile(path);
    if (identity.err) {
      result.err = identity.err;
      return result;
    }
    guard.path = path;
    guard.unchanged = identity.value;
    guard.smallerThan = identity.value.size;
  }
  auto [written, err] = doCompress(tools, records, paths, result.type, TargetFormat::kKeep, path,
                                   outputPath, options, &guard);
  result.path = outputPath;
  if (overInput && err == ErrorCompressLarger) {
    // The input stays as the answer, with its size as it stands now.
    auto size = util::getFileSize(outputPath);
    result.size = size.value;
    result.err = size.err;
    return result;
  }
  if (err) {
    result.err = err;
    return result;
  }
  result.size = written.file.size;
  return result;
}

util::Error cp(const std::string& a, const std::string& b, const util::TempRecords& records,
               const ReplaceGuard* guard, std::optional<timespec> modifiedTime) {
  util::Print("cp {} {}", a, b);
  return Commit(a, b, records, guard, modifiedTime, util::LinkRule::kFollow);
}

}  // namespace core::engine
