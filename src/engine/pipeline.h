// The compression pipeline: one image file in, one compressed file out.
// Callable from any thread; runs share no memory (temporary names are random UUIDs). The tools
// run through the runner the caller passes, and the temporaries made beside the user's files
// are recorded with the TempRecords it passes (util/temp_record.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "engine/compress_options.h"
#include "engine/file_identity.h"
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

// Compresses `inputPath` (content format `format`: "jpg", "png", "gif", ...) into
// `outputPath`, converting to `toFormat` ("", "webp_lossy", "webp_lossless") and searching
// for options->targetSize when it is set. `options` may be null (all fields 0, dates kept).
// Unless options->keepDates is false, the result has the original's modification time. The original
// at `inputPath` is never moved away or truncated; `outputPath` is replaced whole or not at
// all, and only when `guard` (may be null) allows it. Errors: the engine's error kinds, or a
// tool's or the file system's own error; texts name `inputPath` and `outputPath`, never a
// temporary name. Once the cancel token of `tools` is cancelled, the run stops its tool and
// its search, replaces nothing and ends with util::CancelledError(). The run's temporaries are
// recorded with `records` while they exist.
util::Error doCompress(const imaging::ToolRunner& tools, const util::TempRecords& records,
                       const std::string& format, const std::string& toFormat,
                       const std::string& inputPath, const std::string& outputPath,
                       const CompressOptions* options, const ReplaceGuard* guard = nullptr);

struct CompressSyncResult {
  int64_t size = 0;  // bytes of the written output
  std::string path;  // output path: output_dir joined with the input's file name
  std::string type;  // detected source format ("jpg", "png", "gif", ...)
  util::Error err;
};

// Compresses one file, keeping its format, into options->output_dir (the working folder when
// empty). No backup. When the output is the input itself, a result that is not smaller does
// not replace it: the input stays and is the answer (its size reported), and an input changed
// during the run is kept with ChangedMeanwhileError. `options` may be null.
CompressSyncResult CompressSync(const imaging::ToolRunner& tools, const util::TempRecords& records,
                                const std::string& path, const CompressOptions* options);

// Copies `a` over `b` (prints the "cp" line; "打开文件 b 出错:" when `b` cannot be written).
// With `guard`, its identity condition is checked after the copy, just before `b` is replaced;
// with `modifiedTime`, `b` has that modification time from the moment it is replaced. The
// temporary beside `b` is recorded with `records`.
util::Error cp(const std::string& a, const std::string& b, const util::TempRecords& records,
               const ReplaceGuard* guard = nullptr,
               std::optional<timespec> modifiedTime = std::nullopt);

}  // namespace core::engine
