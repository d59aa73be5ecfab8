// The JPEG compressor: re-encodes a JPEG with cjpeg-mod (which keeps the source's APPn
// segments), then removes XMP packets and the EXIF thumbnail from the result without touching
// the image data. Stateless; may run for several images at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/execute.h"
#include "util/error.h"

namespace core::imaging {

// The JPEG at `fullPath` re-encoded at `quality`, in memory (nothing is written). A run that
// exited with status 0 and only warned "Corrupt JPEG data" counts as a success. A thumbnail that
// cannot be removed leaves the EXIF block as it is and prints one line
// "warning: DoCjpeg StripThumbnail err: <text>". Errors: the tool's (with its bytes, empty after
// a failed exit), or the segment parse's (with the unparsed bytes).
util::Result<std::vector<uint8_t>> DoCjpeg(const ToolRunner& tools, const std::string& fullPath,
                                           int quality);

// DoCjpeg at quality 67, written to `outputPath` (created or truncated, bits 0666). On an error
// prints "DoCjpeg <outputPath> err: <text>" (nothing is written), or on a failed write
// "WriteFile <outputPath> err: <text>"; the bytes are returned in every case.
util::Result<std::vector<uint8_t>> Cjpeg(const ToolRunner& tools, const std::string& fullPath,
                                         const std::string& outputPath);

}  // namespace core::imaging
