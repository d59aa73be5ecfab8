// The compression pipeline: one image file in, one compressed file out.
// Callable from any thread; runs share no memory (temporary names are random UUIDs).
#pragma once

#include <cstdint>
#include <string>

#include "engine/compress_options.h"
#include "util/error.h"

namespace core::engine {

// Compresses `inputPath` (content format `format`: "jpg", "png", "gif", ...) into
// `outputPath`, converting to `toFormat` ("", "webp_lossy", "webp_lossless") and searching
// for options->targetSize when it is set. `options` may be null (all fields 0). The original
// at `inputPath` is never moved away or truncated; `outputPath` is replaced whole or not at
// all. Errors: the engine's error kinds, or a tool's or the file system's own error.
util::Error doCompress(const std::string& format, const std::string& toFormat,
                       const std::string& inputPath, const std::string& outputPath,
                       const CompressOptions* options);

struct CompressSyncResult {
  int64_t size = 0;  // bytes of the written output
  std::string path;  // output path: output_dir joined with the input's file name
  std::string type;  // detected source format ("jpg", "png", "gif", ...)
  util::Error err;
};

// Compresses one file, keeping its format, into options->output_dir (the working folder when
// empty). No backup, no size comparison. `options` may be null.
CompressSyncResult CompressSync(const std::string& path, const CompressOptions* options);

// Copies `a` over `b` (prints the "cp" line; "打开文件 b 出错:" when `b` cannot be written).
util::Error cp(const std::string& a, const std::string& b);

}  // namespace core::engine
