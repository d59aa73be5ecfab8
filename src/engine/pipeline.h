// The compression pipeline: one image file in, one compressed file out.
// Callable from any thread; runs share no memory (temporary names are random UUIDs). The tools
// run through the runner the caller passes, and the temporaries made beside the user's files
// are recorded with the TempRecords it passes (util/temp_record.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "engine/busy_paths.h"
#include "engine/compress_options.h"
#include "engine/file_identity.h"
#include "engine/input_binding.h"
#include "format/detect_format.h"
#include "imaging/execute.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::engine {

// Conditions checked just before a run's result replaces its output path.
struct ReplaceGuard {
  // When set: `path` must still have this identity (the file the run started from), or the
  // run fails with ChangedMeanwhileError(path) and nothing is replaced.
  std::string path;
  std::optional<FileIdentity> unchanged;
  // When not negative: a result of this many bytes or more replaces nothing and the run
  // fails with ErrorCompressLarger.
  int64_t smallerThan = -1;
};

// Whether the pipeline has a tool chain for content of `format`: JPEG, PNG and GIF. The one
// answer to "can this file be compressed", asked before any work starts.
bool CanCompress(format::ImageFormat format);

// What a run left at its output path.
struct CompressedOutput {
  // `outputPath` was replaced by the result. Also set when the run then fails because the
  // result cannot be examined: the caller must undo the replacement.
  bool committed = false;
  // The output as committed, taken by stat of `outputPath` after the result was renamed into
  // place; `file.size` is the output's size in bytes.
  FileIdentity file;
  format::ImageFormat format = format::ImageFormat::kUnknown;  // the source's, kWebp or kAvif
  // The input the run compressed: the file that was seen, or the user's new file at its path.
  SeenFile input;
};

// Compresses `inputPath` (content format `format`, as detected) into `outputPath`, converting
// to `toFormat` and searching for options->targetSize when it is set. `options` may be null
// (all fields 0, dates kept). Unless options->keepDates is false, the result has the
// original's modification time. The original at `inputPath` is never moved away or truncated;
// `outputPath` is replaced whole or not at all, and only when `guard` (may be null) allows it.
// Errors: the engine's error kinds, or a tool's or the file system's own error (also the error of a
// result that cannot be examined once committed); texts name `inputPath` and `outputPath`, never a
// temporary name. Once the cancel token of `tools` is cancelled, the run stops its tool and its
// search, replaces nothing and ends with util::CancelledError(). The run's temporaries are
// recorded with `records` while they exist. A run whose input another run of `paths` is
// reading fails at once with errorRenameFilename.
// The input is opened once and bound to `seen` (engine/input_binding.h; errorChangedSinceAdded);
// the output is never written through a link or into another account's file
// (errorOutputNotRegularFile), except that an input's own path holding a link to the input has
// the input replaced. In a folder other accounts may write, every temporary lives in a private
// folder made for the run (util/private_folder.h); one that cannot be made gives
// errorRenameFilename and nothing is written.
util::Result<CompressedOutput> doCompress(
    const imaging::ToolRunner& tools, const util::TempRecords& records, PathRegistry& paths,
    format::ImageFormat format, TargetFormat toFormat, const std::string& inputPath,
    const std::string& outputPath, const CompressOptions* options,
    const ReplaceGuard* guard = nullptr, const SeenFile* seen = nullptr);

struct CompressSyncResult {
  int64_t size = 0;  // bytes of the written output
  std::string path;  // output path: output_dir joined with the input's file name
  format::ImageFormat type = format::ImageFormat::kUnknown;  // detected source format
  util::Error err;
};

// Compresses one file, keeping its format, into options->output_dir (the working folder when
// empty). No backup. When the output is the input itself, a result that is not smaller does
// not replace it: the input stays and is the answer (its size reported), and an input changed
// during the run is kept with ChangedMeanwhileError. `options` may be null.
CompressSyncResult CompressSync(const imaging::ToolRunner& tools, const util::TempRecords& records,
                                PathRegistry& paths, const std::string& path,
                                const CompressOptions* options);

// Copies `a` over `b` (prints the "cp" line; "打开文件 b 出错:" when `b` cannot be written).
// With `guard`, its identity condition is checked after the copy, just before `b` is replaced;
// with `modifiedTime`, `b` has that modification time from the moment it is replaced. The
// temporary beside `b` is recorded with `records`.
util::Error cp(const std::string& a, const std::string& b, const util::TempRecords& records,
               const ReplaceGuard* guard = nullptr,
               std::optional<timespec> modifiedTime = std::nullopt);

}  // namespace core::engine
