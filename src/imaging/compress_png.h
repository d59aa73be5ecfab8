// The PNG compressor: a lossy palette pass (pngquant-mod) into the output, then a lossless pass
// over the output (advdef when the source carries a colour chunk, advpng otherwise). Stateless;
// may run for several images at once, each writing only its own output path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/execute.h"
#include "util/error.h"

namespace core::imaging {

// Compresses the PNG at `fullPath` into `outputPath`. When the palette pass declines ("status
// 99": the quality floor is not met) the source bytes are written to `outputPath` instead, and
// the lossless pass still runs. The value is the last tool's standard output (no image).
// Errors: the read error of the source; the palette pass's error (its standard output is
// returned with it, and no lossless pass runs); the write error of the copy; the lossless
// pass's error.
util::Result<std::vector<uint8_t>> CompressPng(const ToolRunner& tools, const std::string& fullPath,
                                               const std::string& outputPath);

}  // namespace core::imaging
