// The WebP converter: gif2webp for a GIF source, cwebp for a JPEG or PNG source, chosen by the
// source's content. Stateless; may run for several images at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/detect_format.h"
#include "imaging/execute.h"
#include "util/error.h"

namespace core::imaging {

// Writes `inputPath` as WebP to `outputPath`, lossless or lossy. The value is the tool's
// standard output. An error text containing "bytes" (the encoders report the written size on
// standard error) is cleared after a run that exited with status 0. Errors: the format
// detection's, "unsupported format for webp compressions" (no tool runs), or the tool's.
util::Result<std::vector<uint8_t>> CompressWebp(const ToolRunner& tools,
                                                const std::string& inputPath,
                                                const std::string& outputPath, bool lossless);

// CompressWebp for an input whose format the caller has detected already: `source` picks the
// encoder, and the file is not read again.
util::Result<std::vector<uint8_t>> CompressWebp(const ToolRunner& tools, format::ImageFormat source,
                                                const std::string& inputPath,
                                                const std::string& outputPath, bool lossless);

}  // namespace core::imaging
